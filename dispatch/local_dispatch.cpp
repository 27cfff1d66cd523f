/*
 * Sends one prompt to a model server on localhost, or asks Ollama to unload a model, and turns the
 * outcome into a result or a failure text. Both paths check the address against the egress policy,
 * build a client under the same blocklist, post a JSON body and test the status. For a prompt, the
 * channel picks the path, the body and the answer form together, so these three must stay in step.
 * A streamed answer is read during the send, a plain one after it.
 */
#include "local_dispatch.h"

#include "egress_policy.h"
#include "model_answer.h"
#include "model_request.h"

namespace corvella {

namespace {

std::string local_address(std::uint16_t port, const char* path) {
  return "http://localhost:" + std::to_string(port) + path;
}

}  // namespace

Expected<DispatchResult> dispatch_local_request(const LocalDispatchRequest& request, HttpLimits limits) {
  const bool ollama = request.channel == "ollama";
  const std::string address = local_address(request.port, ollama ? "/api/chat" : "/v1/chat/completions");

  // A refused address returns here, before a client is made or the prompt is put into a body.
  if (auto reason = check_url(address, request.custom_blocklist)) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy(request.custom_blocklist, limits);
  if (!client) return Failure{client.error()};

  const std::uint32_t limit = response_limit(request.max_tokens);
  const bool streamed = request.stream.has_value();
  std::string body = ollama ? ollama_request_body(request.prompt, request.model, limit, streamed)
                            : chat_request_body(request.prompt, request.model, limit,
                                                streamed ? ChatStream::OnWithUsage : ChatStream::Off);

  const AnswerForm form = ollama ? AnswerForm::Ollama : AnswerForm::ChatCompletion;
  HttpRequest http;
  http.method = "POST";
  http.url = address;
  http.body = std::move(body);
  http.content_type = "application/json";
  std::optional<StreamAnswer> reader;
  if (streamed) {
    reader.emplace(form, request.stream->on_delta);
    // The callback refers to the local reader, which therefore has to outlive send(). It passes
    // back feed()'s result, so the reader has a say in whether the transfer goes on.
    http.on_body = [&reader](std::string_view bytes) { return reader->feed(bytes); };
    http.cancel = request.stream->cancel;
  }
  auto response = client->send(http);
  if (!response) {
    // The causes are asked in order: a cancelled request first, then a stream the reader could not
    // read. Only when neither applies is the port reported as unreachable.
    if (http.cancel && http.cancel->cancelled()) return Failure{std::string(kRequestCancelled)};
    if (reader && !reader->error().empty()) return Failure{"Bad response from local model: " + reader->error()};
    return Failure{"Local model unreachable on port " + std::to_string(request.port) + ": " + response.error()};
  }
  // The status is judged before any answer is taken, so a 404 gives "Local model error: 404" even
  // if its body is valid JSON.
  if (response->status < 200 || response->status > 299) {
    return Failure{"Local model error: " + std::to_string(response->status)};
  }
  // A streamed answer was already fed to the reader during send(), so it only needs finishing;
  // otherwise the whole body is parsed now.
  auto answer = reader ? reader->finish() : read_model_answer(response->body, form);
  if (!answer) return Failure{"Bad response from local model: " + answer.error()};

  DispatchResult result;
  result.channel = request.channel;
  result.model = request.model;
  result.prompt_tokens = answer->prompt_tokens;
  result.completion_tokens = answer->completion_tokens;
  result.text = std::move(answer->text);
  result.total_tokens = saturating_total(result.prompt_tokens, result.completion_tokens);
  return result;
}

Expected<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                  HttpLimits limits) {
  // Other runtimes leave here before an address is built, so nothing is sent to them.
  if (channel != "ollama") return false;
  const std::string address = local_address(port, "/api/generate");
  // This call takes no blocklist from its caller, so the check and the client both get an empty
  // one.
  if (auto reason = check_url(address, {})) return Failure{std::string(kBlockedPrefix) + *reason};
  auto client = client_with_egress_policy({}, limits);
  if (!client) return Failure{client.error()};

  HttpRequest unload;
  unload.method = "POST";
  unload.url = address;
  unload.body = ollama_unload_body(model);
  unload.content_type = "application/json";
  auto response = client->send(unload);
  if (!response) return Failure{"Could not reach Ollama on port " + std::to_string(port) + ": " + response.error()};
  if (response->status < 200 || response->status > 299) {
    return Failure{"Ollama refused the unload: " + std::to_string(response->status)};
  }
  return true;
}

}  // namespace corvella
