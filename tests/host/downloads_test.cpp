// Which downloads the host saves, and under which name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "downloads.h"

using namespace corvella;

namespace {

// One download request: the page that asks, the URL it downloads, the suggested file name, and
// whether the host should save it.
struct DownloadCase {
  const char* page;
  const char* download;
  const char* name;
  bool saved;
};

const DownloadCase kCases[] = {
    {"app://ui/index.html", "blob:app://ui/5b1f0c4e-1d2a-4f4e-9c1a-0d6c1b2a3f4e", "telemetry-1767621789123.csv", true},
    {"app://ui/index.html#x", "blob:app://ui/5b1f", "report (2).csv", true},
    {"app://ui/index.html", "blob:app://ui/5b1f", "telemetry.txt", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", "telemetry.csv.exe", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", ".csv", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", ".hidden.csv", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", "../telemetry.csv", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", "a/b.csv", false},
    {"app://ui/index.html", "blob:app://ui/5b1f", "", false},
    {"app://ui/index.html", "https://example.test/telemetry.csv", "telemetry.csv", false},
    {"app://ui/index.html", "data:text/csv,a", "telemetry.csv", false},
    {"app://ui/index.html", "blob:https://example.test/5b1f", "telemetry.csv", false},
    {"app://other/index.html", "blob:app://other/5b1f", "telemetry.csv", false},
    {"https://example.test/", "blob:https://example.test/5b1f", "telemetry.csv", false},
};

}  // namespace

TEST(Downloads, SavesOnlyCsvFilesTheAppPageMade) {
  for (const auto& c : kCases) {
    EXPECT_EQ(is_page_csv_download(QUrl(QString::fromUtf8(c.page)), QUrl(QString::fromUtf8(c.download)),
                                   QString::fromUtf8(c.name)),
              c.saved)
        << c.page << " " << c.download << " " << c.name;
  }
}

// The result is a bare file name, not a path. Numbers are tried upwards from 1 and go before the
// suffix: with telemetry-1.csv and telemetry-1 (1).csv present, the answer is telemetry-1 (2).csv.
TEST(Downloads, NeverReusesATakenName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir folder(dir.path());
  EXPECT_EQ(unique_file_name(folder, QStringLiteral("telemetry-1.csv")), QStringLiteral("telemetry-1.csv"));
  for (const char* taken : {"telemetry-1.csv", "telemetry-1 (1).csv"}) {
    QFile file(folder.filePath(QString::fromUtf8(taken)));
    // Opening for writing creates the empty file on disk, and the file is closed when `file` goes
    // out of scope. Existence is what matters, not content.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(unique_file_name(folder, QStringLiteral("telemetry-1.csv")), QStringLiteral("telemetry-1 (2).csv"));
  // A folder of that name counts as taken too.
  ASSERT_TRUE(folder.mkdir(QStringLiteral("report.csv")));
  EXPECT_EQ(unique_file_name(folder, QStringLiteral("report.csv")), QStringLiteral("report (1).csv"));
}

TEST(Downloads, LandInTheDownloadsFolderOrElseTheHomeFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The environment belongs to the whole process, so both values are kept here and put back at the
  // end for the tests that follow.
  const QByteArray old_home = qgetenv("HOME");
  const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  // On Linux, Qt's standard paths read user-dirs.dirs from this folder. Pointing it into the
  // temporary home keeps the real user's own setting out of the result.
  qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral(".config")).toUtf8());
  // Downloads does not exist yet, so the home folder is the answer. Creating it two lines down
  // changes the answer within the same process.
  EXPECT_EQ(download_folder(), home.path());
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
  EXPECT_EQ(download_folder(), QDir(home.path()).filePath(QStringLiteral("Downloads")));
  qputenv("HOME", old_home);
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing, so isNull picks between removing and restoring.
  if (old_config.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", old_config);
}
