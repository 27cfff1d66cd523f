// What dispatch_agent_request takes from the providers' answers, and how it fails on
// statuses, texts and bodies it cannot use.
#include "agent_dispatch_fixture.h"

namespace {

using namespace agent_dispatch_test;

// The body quotes a key on purpose. Because the error is compared whole, neither the provider's
// message nor the key can have slipped into it: status 401 must give exactly "Provider error:
// 401".
TEST_F(AgentDispatch, ProviderStatusesOutside2xxFailWithTheCodeAlone) {
  provider.answer = R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789abcdef"}})";
  for (int status : {401, 403, 404, 429, 500, 503}) {
    provider.status = status;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Provider error: " + std::to_string(status));
  }
}

// Text comes from the list items that are objects with a string "text". The tool_use item has
// none, the third item's text is the number 7 and "loose" is a bare string, so all three are
// skipped without failing the answer, and "Hello, " joins "world" with nothing in between. The
// total is a sum, 12 + 30 = 42, since this usage object carries no total of its own.
TEST_F(AgentDispatch, AnthropicTextJoinsTheStringTextsOfItsContentList) {
  provider.answer = R"({"content":[{"type":"text","text":"Hello, "},{"type":"tool_use","id":"t1"},)"
                    R"({"type":"text","text":7},"loose",{"type":"text","text":"world"}],)"
                    R"("usage":{"input_tokens":12,"output_tokens":30}})";
  auto result = send(request("claude"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "Hello, world");
  EXPECT_EQ(result->prompt_tokens, 12u);
  EXPECT_EQ(result->completion_tokens, 30u);
  EXPECT_EQ(result->total_tokens, 42u);
}

// Only the first choice supplies the text, so "second" must not appear, and its spaces and newline
// come through untrimmed. The total is again the sum of the two counts, 9 + 21 = 30.
TEST_F(AgentDispatch, ChatCompletionCountsAndText) {
  provider.answer = R"({"choices":[{"message":{"role":"assistant","content":"  exactly\n as sent "}},)"
                    R"({"message":{"content":"second"}}],"usage":{"prompt_tokens":9,"completion_tokens":21}})";
  for (std::string channel : {"dream", "grok"}) {
    auto result = send(request(channel));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->text, "  exactly\n as sent ");
    EXPECT_EQ(result->prompt_tokens, 9u);
    EXPECT_EQ(result->completion_tokens, 21u);
    EXPECT_EQ(result->total_tokens, 30u);
  }
}

// Valid JSON of the wrong shape is still a success: each field is read on its own and falls back
// to zero or empty text. A count has to be a non-negative integer literal that fits 64 bits, so
// -3, 2.5, "9", 1e2, true and 99999999999999999999 all read as 0, while a good neighbour such as
// the 4 beside "9" is kept. The total saturates: 18446744073709551615 + 1 stays at the maximum
// instead of wrapping to 0.
TEST_F(AgentDispatch, AnswersWithoutTheExpectedFieldsGiveZerosAndEmptyText) {
  struct Case {
    std::string channel, answer;
    std::uint64_t prompt, completion, total;
  };
  const Case cases[] = {
      {"dream", R"({})", 0, 0, 0},
      {"dream", R"([1,2,3])", 0, 0, 0},
      {"dream", R"("just a string")", 0, 0, 0},
      {"dream", R"({"choices":[],"usage":null})", 0, 0, 0},
      {"dream", R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":-3,"completion_tokens":2.5}})", 0,
       0, 0},
      {"dream", R"({"choices":{"message":{"content":"x"}},"usage":{"prompt_tokens":"9","completion_tokens":4}})", 0, 4,
       4},
      {"grok", R"({"choices":[{"message":"text"}],"usage":{"prompt_tokens":1e2,"completion_tokens":true}})", 0, 0, 0},
      {"grok", R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1}})", 18446744073709551615u, 1,
       18446744073709551615u},
      {"claude", R"({"content":"plain","usage":{"input_tokens":5}})", 5, 0, 5},
      {"claude", R"({"content":[{"text":null}],"usage":{"input_tokens":-1,"output_tokens":99999999999999999999}})", 0,
       0, 0},
      {"claude", R"({"usage":[12,30]})", 0, 0, 0},
  };
  for (const auto& c : cases) {
    provider.answer = c.answer;
    auto result = send(request(c.channel));
    ASSERT_TRUE(result.ok()) << c.answer << ": " << result.error();
    EXPECT_EQ(result->text, "") << c.answer;
    EXPECT_EQ(result->prompt_tokens, c.prompt) << c.answer;
    EXPECT_EQ(result->completion_tokens, c.completion) << c.answer;
    EXPECT_EQ(result->total_tokens, c.total) << c.answer;
  }
}

TEST_F(AgentDispatch, AnswersThatAreNotJsonFailWithoutQuotingThem) {
  // Each entry breaks parsing differently: empty input, plain text, a string cut off midway, text
  // after a complete value, bytes that are not UTF-8, and a number too large for a double. Most
  // carry the key, so a parser message that quotes its input would be caught below.
  const std::string answers[] = {
      "",
      "not json at all " + kKey,
      kKey,
      R"({"choices":[{"message":{"content":")" + kKey,  // truncated
      R"({"choices":[]} trailing )" + kKey,
      "\xff\xfe" + kKey,
      "1e999",
  };
  for (const auto& answer : answers) {
    provider.answer = answer;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok()) << answer;
    // A result of 0 from rfind with start position 0 means the error begins with the prefix. The
    // size check then demands some description after it, and the last check that no part of the
    // key was quoted.
    EXPECT_EQ(result.error().rfind("Bad provider response: ", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string("Bad provider response: ").size());
    EXPECT_EQ(result.error().find("sk-test"), std::string::npos) << result.error();
  }
}

TEST_F(AgentDispatch, AnswersNestedBeyond256LevelsFailBeforeTheyAreBuilt) {
  // The enclosing object is a level too, hence levels - 1 arrays inside it: nested(256) is an
  // object around 255 arrays.
  auto nested = [](int levels) {
    return R"({"usage":{"prompt_tokens":1},"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string too_deep = "Bad provider response: the JSON is nested more than 256 levels deep";
  // The second answer is one byte short of 16 MiB and never closes a bracket. It must still report
  // the depth and not the missing end, which shows that the depth limit acts before the input has
  // been read through.
  for (const auto& answer : {nested(257), std::string(16 * 1024 * 1024 - 1, '[')}) {
    provider.answer = answer;
    auto result = send(request("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), too_deep);
  }
  // Exactly 256 levels is still accepted, and the count beside the nested value is read as usual.
  provider.answer = nested(256);
  auto result = send(request("dream"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->prompt_tokens, 1u);
}

// At 17 MiB the answer is well-formed JSON but too large to be received, so it fails as a request
// failure and not as a bad response. The 300 character bound shows that the body is not copied
// into the error, and substr keeps a failing run from printing megabytes.
TEST_F(AgentDispatch, AHugeAnswerFailsAsARequestFailure) {
  provider.answer = R"({"choices":[{"message":{"content":")" + std::string(17 * 1024 * 1024, 'a') + R"("}}]})";
  auto result = send(request("dream"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Request failed: ", 0), 0u) << result.error().substr(0, 200);
  EXPECT_LT(result.error().size(), 300u);
}

}  // namespace
