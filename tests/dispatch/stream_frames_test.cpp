// The framing of streamed answers, each case fed whole and a byte at a time: the
// frames and their order must not depend on where the pieces were cut.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "stream_frames.h"

namespace {

using Frames = std::vector<std::pair<std::string, std::string>>;

// Pairs cuts at other places than Bytes does: a piece can hold the end of one line together with
// the start of the next.
enum class Cut { Whole, Bytes, Pairs };

template <typename Reader>
void feed(Reader& reader, const std::string& bytes, Cut cut) {
  // An empty input gives a step of 0 for Whole, but then the loop is not entered.
  const std::size_t step = cut == Cut::Whole ? bytes.size() : cut == Cut::Bytes ? 1 : 2;
  // substr shortens the last piece, so an odd length cut in pairs ends with a single byte. The
  // readers are never told that the input is over, so an unfinished event or line simply stays
  // undelivered.
  for (std::size_t i = 0; i < bytes.size(); i += step)
    ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(i, step)));
}

Frames sse(const std::string& bytes, Cut cut) {
  Frames got;
  // The views are copied into strings, so the collected frames do not depend on the reader's
  // buffers.
  corvella::SseReader reader([&](std::string_view event, std::string_view data) {
    got.emplace_back(event, data);
    return true;
  });
  feed(reader, bytes, cut);
  return got;
}

TEST(SseReader, ReadsEventsWhateverThePieces) {
  struct Case {
    const char* name;
    std::string bytes;
    Frames want;
  };
  // After the colon one space at most is dropped, so "data:  three" keeps its second space. CRLF
  // has to count as one line end even when cut between its two bytes; counted as two, it would
  // show a blank line and end the event early.
  const Case cases[] = {
      {"LF", "data: a\n\ndata: b\n\n", {{"", "a"}, {"", "b"}}},
      {"CRLF", "data: a\r\n\r\ndata: b\r\n\r\n", {{"", "a"}, {"", "b"}}},
      {"CR", "data: a\r\rdata: b\r\r", {{"", "a"}, {"", "b"}}},
      {"named events",
       "event: message_start\ndata: {}\n\nevent: ping\ndata: x\n\n",
       {{"message_start", "{}"}, {"ping", "x"}}},
      {"data lines joined with LF", "data: one\ndata:two\ndata:  three\n\n", {{"", "one\ntwo\n three"}}},
      {"comments and other fields skipped", ": keep-alive\nid: 7\nretry: 10\ndata: x\n\n", {{"", "x"}}},
      {"an event without data is dropped, its name too", "event: a\n\ndata: b\n\n", {{"", "b"}}},
      {"a field without a colon", "data\n\n", {{"", ""}}},
      {"byte order mark at the start",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {{"", "a"}}},
      {"an event still open at the end is not delivered", "data: a\n\ndata: b\n", {{"", "a"}}},
      {"a line still open at the end is not delivered", "data: a\n\ndata: [DONE]", {{"", "a"}}},
      {"UTF-8 split anywhere",
       "data: \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\n\n",
       {{"", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"}}},
  };
  for (const auto& c : cases) {
    for (Cut cut : {Cut::Whole, Cut::Bytes, Cut::Pairs}) {
      // The cut is printed as a number: 0 is Whole, 1 is Bytes and 2 is Pairs.
      SCOPED_TRACE(std::string(c.name) + " cut " + std::to_string(static_cast<int>(cut)));
      EXPECT_EQ(sse(c.bytes, cut), c.want);
    }
  }
}

TEST(SseReader, AByteOrderMarkLaterIsData) {
  // The mark becomes part of the field name, which is then no longer "data". The line is ignored,
  // and the second event has no data and is dropped.
  EXPECT_EQ(sse("data: a\n\n\xEF\xBB\xBF"
                "data: b\n\n",
                Cut::Whole),
            (Frames{{"", "a"}}));
  // A start that only looks like a mark for a byte or two is kept.
  EXPECT_EQ(sse("\xEF"
                "data: a\n\ndata: b\n\n",
                Cut::Bytes),
            (Frames{{"", "b"}}));
}

TEST(SseReader, StopsWhenTheListenerSaysSo) {
  int seen = 0;
  // Returns true for the first event and false for the second. The third is already in the same
  // piece but must not be delivered, and feed() passes the refusal on.
  corvella::SseReader reader([&](std::string_view, std::string_view) { return ++seen < 2; });
  EXPECT_FALSE(reader.feed("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
  EXPECT_EQ(seen, 2);
}

TEST(LineReader, ReadsLinesWhateverThePieces) {
  // Blank lines, whether LF or CRLF, are skipped, and the CR is taken off the second object. The
  // last object has no line end and is not delivered.
  const std::string bytes = "{\"a\":1}\n\r\n{\"b\":2}\r\n\n{\"c\":3}\n{\"open\"";
  const std::vector<std::string> want = {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"};
  for (Cut cut : {Cut::Whole, Cut::Bytes, Cut::Pairs}) {
    std::vector<std::string> got;
    corvella::LineReader reader([&](std::string_view line) {
      got.emplace_back(line);
      return true;
    });
    feed(reader, bytes, cut);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
