#include "qtkeychain_store.h"

#include "utf8.h"

#include <qt6keychain/keychain.h>
#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
#define CORVELLA_SECRET_SERVICE 1
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QVariantMap>
#endif

namespace corvella::vault {

namespace {

struct JobOutcome {
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QByteArray data;  // the secret, for read jobs
};

// The one thread on which QtKeychain runs. It is never stopped: a job may still be
// waiting on the platform when the application ends, and the process ending takes
// the thread with it.
class KeychainThread {
 public:
  KeychainThread() : thread_(new QThread()), context_(new QObject()) {
    thread_->setObjectName(QStringLiteral("corvella-keychain"));
    context_->moveToThread(thread_);
    thread_->start();
  }

  // Builds a job on the keychain thread with `make`, runs it and waits for its end.
  JobOutcome run(std::function<QKeychain::Job*()> make) {
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    std::future<JobOutcome> outcome = promise->get_future();
    QMetaObject::invokeMethod(
        context_,
        [make = std::move(make), promise] {
          QKeychain::Job* job = make();
          job->setAutoDelete(true);
          QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
            JobOutcome result{done->error(), done->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done);
                read && result.error == QKeychain::NoError)
              result.data = read->binaryData();
            try {
              promise->set_value(std::move(result));
            } catch (const std::future_error&) {
              // A job reports its end once; a second report has nobody waiting for it.
            }
          });
          job->start();
        },
        Qt::QueuedConnection);
    return outcome.get();
  }

 private:
  QThread* thread_;
  QObject* context_;
};

KeychainThread& keychain_thread() {
  static KeychainThread* instance = new KeychainThread();
  return *instance;
}

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

StoreError platform_error(QKeychain::Error error, const QString& text) {
  std::string platform_text = text.isEmpty() ? std::string("Unknown error") : text.toStdString();
  switch (error) {
    case QKeychain::EntryNotFound:
      return StoreError::no_entry();
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::NoBackendAvailable:
      return StoreError::no_storage_access(std::move(platform_text));
    default:
      return StoreError::platform_failure(std::move(platform_text));
  }
}

StoreOutcome outcome_of(const JobOutcome& job) {
  if (job.error == QKeychain::NoError) return std::nullopt;
  return platform_error(job.error, job.error_text);
}

#ifdef CORVELLA_SECRET_SERVICE
// The Secret Service does not delete an item in a locked collection, and libsecret
// then reports success as if there had been nothing to delete. Ask the service
// itself, locked items included, whether the item is still there.
StoreOutcome check_deleted(const CredentialEntry& entry) {
  static std::once_flag registered;
  std::call_once(registered, [] { qDBusRegisterMetaType<QMap<QString, QString>>(); });
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage search = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
  QMap<QString, QString> attributes{{QStringLiteral("server"), qstring(entry.service)},
                                    {QStringLiteral("user"), qstring(entry.account)}};
  search << QVariant::fromValue(attributes);
  QDBusMessage reply = bus.call(search);
  // A service that cannot be asked (another backend in use) leaves the job's word.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
  auto paths = [](const QVariant& value) { return qdbus_cast<QList<QDBusObjectPath>>(value); };
  if (!paths(reply.arguments().at(1)).isEmpty())
    return StoreError::no_storage_access("Cannot delete an item in a locked collection");
  if (!paths(reply.arguments().at(0)).isEmpty())
    return StoreError::platform_failure("The item is still present after being deleted");
  return std::nullopt;
}
#endif

}  // namespace

StoreOutcome QtKeychainStore::open(const CredentialEntry& entry) {
  // Neither QtKeychain nor the platform stores refuse an empty account; an item
  // without one could not be told apart from another provider's.
  if (entry.account.empty()) return StoreError::invalid("user", "cannot be empty");
#ifdef CORVELLA_SECRET_SERVICE
  // Attributes travel as D-Bus strings, which end at a NUL and must be UTF-8: such an
  // account name would address another provider's item.
  if (entry.account.find('\0') != std::string::npos)
    return StoreError::invalid("user", "cannot contain a NUL character");
  if (!is_utf8(entry.account)) return StoreError::invalid("user", "not valid UTF-8");
#endif
  return std::nullopt;
}

StoreOutcome QtKeychainStore::set_secret(const CredentialEntry& entry, std::string_view secret) {
  if (!is_utf8(secret)) return StoreError::bad_encoding();
#ifdef CORVELLA_SECRET_SERVICE
  // libsecret takes a text secret as a C string: it would keep only what comes before
  // the first NUL.
  if (secret.find('\0') != std::string_view::npos)
    return StoreError::platform_failure("The Secret Service cannot store a text secret that contains a NUL character");
#endif
  QString service = qstring(entry.service);
  QString account = qstring(entry.account);
  QString text = qstring(secret);
  JobOutcome job = keychain_thread().run([&]() -> QKeychain::Job* {
    auto* write = new QKeychain::WritePasswordJob(service);
    write->setKey(account);
    write->setTextData(text);
    return write;
  });
  text.fill(QChar(u'\0'));
  return outcome_of(job);
}

SecretRead QtKeychainStore::get_secret(const CredentialEntry& entry) {
  QString service = qstring(entry.service);
  QString account = qstring(entry.account);
  JobOutcome job = keychain_thread().run([&]() -> QKeychain::Job* {
    auto* read = new QKeychain::ReadPasswordJob(service);
    read->setKey(account);
    return read;
  });
  if (auto error = outcome_of(job)) return {.error = std::move(error)};
  const std::string_view data(job.data.constData(), static_cast<std::size_t>(job.data.size()));
  SecretRead read;
  if (is_utf8(data))
    read.secret = Secret(data);
  else
    read.error = StoreError::bad_encoding();
  job.data.fill('\0');
  return read;
}

StoreOutcome QtKeychainStore::delete_secret(const CredentialEntry& entry) {
  QString service = qstring(entry.service);
  QString account = qstring(entry.account);
  JobOutcome job = keychain_thread().run([&]() -> QKeychain::Job* {
    auto* remove = new QKeychain::DeletePasswordJob(service);
    remove->setKey(account);
    return remove;
  });
  if (auto error = outcome_of(job)) return error;
#ifdef CORVELLA_SECRET_SERVICE
  return check_deleted(entry);
#else
  return std::nullopt;
#endif
}

CredentialStore& system_credential_store() {
  static QtKeychainStore store;
  return store;
}

}  // namespace corvella::vault
