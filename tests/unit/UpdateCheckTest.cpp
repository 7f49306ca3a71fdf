/*
 * Checks the update request: its address, how a reply body is split on its separator into the
 * three-field answer posted to the pane, and what happens to failed, foreign or superseded
 * requests. Check() delivers the check notification as the pane would. The fake HTTP service
 * records each request and answers it through Reply() or Fail(), and every post is read back from
 * the notification fake. NthField is tested on its own, and then against random bodies, where the
 * test works out each expected answer from the body's fields.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using platform::Value;
namespace n = tarnello::notification;

class UpdateCheckTest : public AgentTest {
 protected:
  void SetUp() override {
    // Starts hidden and clears the startup handshake, so only update answers remain in the posts.
    Start({{"status", 1}});
    p.notifications->posted.clear();
  }
  void Check() { p.notifications->Deliver(std::string(n::kCheckForUpdate), kAgent); }
};

TEST_F(UpdateCheckTest, TheRequestAddress) {
  EXPECT_EQ(VersionInfoModule::VersionCheckURL(),
            "http://www.kestrovane.com/versioncheck.php?product=tarnello&version=113&target=osx");
  Check();
  EXPECT_EQ(p.http->requests.at(0)->url, VersionInfoModule::VersionCheckURL());
}

TEST_F(UpdateCheckTest, RepliesAreAnsweredByTheirFirstField) {
  const std::string sep = "<seperator>";
  struct Case {
    std::string body;
    int status;
    bool available;
    std::string release, page;
  };
  // Only a first field that is exactly "1" means an update is available. " 1" and "1 " do not
  // match, and "<separator>" is not the separator, so there the whole body is field 1. The HTTP
  // status is not consulted: the 500 reply still yields fields 3 and 4.
  const Case cases[] = {
      {"0", 200, false, "", ""},
      {"1", 200, true, "", ""},
      {"1" + sep + "114" + sep + " 1.1.4 beta\n" + sep + "http://example.com/dl" + sep + "a<br>b", 200, true,
       " 1.1.4 beta\n", "http://example.com/dl"},
      {"1" + sep + "114" + sep + "1.1.4", 200, true, "1.1.4", ""},
      {" 1" + sep + "114" + sep + "x" + sep + "y", 200, false, "", ""},
      {"1 " + sep + "114", 200, false, "", ""},
      {"1<separator>114<separator>x<separator>y", 200, false, "", ""},
      {"", 200, false, "", ""},
      {"<html>Not found</html>", 404, false, "", ""},
      {"1" + sep + "2" + sep + "3" + sep + "4", 500, true, "3", "4"},
  };
  for (const auto& c : cases) {
    p.notifications->posted.clear();
    Check();
    // Reply succeeds only while a request is still waiting for an answer.
    ASSERT_TRUE(p.http->Reply(c.body, c.status));
    ASSERT_EQ(p.notifications->posted.size(), 1u) << c.body;
    const auto& post = p.notifications->posted[0];
    EXPECT_EQ(post.name, n::kUpdateCheckResponse);
    EXPECT_EQ(post.object, kPane);
    EXPECT_TRUE(post.deliverImmediately);
    EXPECT_EQ(post.userInfo.size(), 3u);
    EXPECT_EQ(post.userInfo.at("updateAvailable"), Value(c.available)) << c.body;
    EXPECT_EQ(post.userInfo.at("releaseString"), Value(c.release)) << c.body;
    EXPECT_EQ(post.userInfo.at("downloadPage"), Value(c.page)) << c.body;
  }
}

TEST_F(UpdateCheckTest, AFailedRequestOrAForeignAddressGetsNoAnswer) {
  Check();
  ASSERT_TRUE(p.http->Fail());
  EXPECT_TRUE(p.notifications->posted.empty());
  // A body of "1" delivered for a URL that is not the check address still produces no post.
  VersionInfoModule::UpdateSocket->Event_PageReceived("http://elsewhere/", 200, {}, "1");
  EXPECT_TRUE(p.notifications->posted.empty());
}

TEST_F(UpdateCheckTest, ANewCheckReplacesTheSocket) {
  Check();
  Check();
  EXPECT_EQ(p.http->requests.size(), 2u);
  // The first socket was released; its request ends with it.
  EXPECT_FALSE(p.http->Reply("1", 200, 0));
  EXPECT_TRUE(p.http->Reply("0", 200, 1));
  EXPECT_EQ(p.notifications->posted.size(), 1u);
}

TEST_F(UpdateCheckTest, FieldsBetweenSeparators) {
  using VersionInfoModule::NthField;
  // Fields are counted from 1. Position 0, or any position past the last field, gives "".
  EXPECT_EQ(NthField("a<seperator>b<seperator>c", "<seperator>", 2), "b");
  EXPECT_EQ(NthField("a<seperator>b<seperator>c", "<seperator>", 3), "c");
  EXPECT_EQ(NthField("a<seperator>b<seperator>c", "<seperator>", 4), "");
  EXPECT_EQ(NthField("a<seperator>", "<seperator>", 2), "");
  EXPECT_EQ(NthField("abc", "<seperator>", 1), "abc");
  // Two leading separators make fields 1 and 2 empty, which puts "x" at field 3.
  EXPECT_EQ(NthField("<seperator><seperator>x", "<seperator>", 3), "x");
  EXPECT_EQ(NthField("a<seperator>b", "<seperator>", 0), "");
}

// Random bodies made of the separator's own letters: the fields put together
// again with the separator give the body back, none of them holds a
// separator, and every reply gets exactly one answer that says what its
// fields say.
TEST_F(UpdateCheckTest, ArbitraryBodiesSplitWholeAndAreAnsweredOnce) {
  using VersionInfoModule::NthField;
  const std::string sep = "<seperator>";
  // The fixed seed makes the 20000 bodies the same on every run.
  std::mt19937 rng(7);
  // Using the separator's own letters produces many partial separators that must not split. About
  // one body in four also gets a whole separator inserted.
  const std::string alphabet = "01<>seperatorb \n";
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    for (size_t k = rng() % 200; k > 0; --k) body.push_back(alphabet[rng() % alphabet.size()]);
    if (rng() % 4 == 0) body.insert(rng() % (body.size() + 1), sep);
    size_t separators = 0;
    // Counts non-overlapping occurrences by resuming the search just past each match. The number
    // of fields is this count plus one.
    for (size_t at = body.find(sep); at != std::string::npos; at = body.find(sep, at + sep.size())) ++separators;

    std::string joined;
    for (size_t f = 1; f <= separators + 1; ++f) {
      const std::string field = NthField(body, sep, static_cast<int>(f));
      ASSERT_EQ(field.find(sep), std::string::npos) << body;
      joined += (f > 1 ? sep : "") + field;
    }
    ASSERT_EQ(joined, body);
    // The field one past the last must be empty.
    ASSERT_EQ(NthField(body, sep, static_cast<int>(separators + 2)), "") << body;

    p.notifications->posted.clear();
    Check();
    ASSERT_TRUE(p.http->Reply(body));
    ASSERT_EQ(p.notifications->posted.size(), 1u) << body;
    const auto& info = p.notifications->posted[0].userInfo;
    // The expected answer comes from the same field rule: fields 3 and 4 are reported only when
    // field 1 is exactly "1".
    const bool available = NthField(body, sep, 1) == "1";
    ASSERT_EQ(info.at("updateAvailable"), Value(available)) << body;
    ASSERT_EQ(info.at("releaseString"), Value(available ? NthField(body, sep, 3) : "")) << body;
    ASSERT_EQ(info.at("downloadPage"), Value(available ? NthField(body, sep, 4) : "")) << body;
  }
}

}  // namespace
}  // namespace agenttest
