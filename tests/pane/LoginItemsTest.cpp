// Keeping the agent among the login items, checked on the domain as stored.
#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

const std::string kLoginFile = "/home/tester/Library/Preferences/loginwindow.plist";

// A login item as the loginwindow domain holds it; Hide defaults to false, which is how the
// agent's own entry is expected.
Value Entry(const std::string& path, bool hide = false) { return Dictionary{{"Path", path}, {"Hide", hide}}; }

// One stored state of the loginwindow domain, and what loading the view must leave in it.
struct LoginCase {
  const char* name;
  std::optional<Dictionary> before;  // the loginwindow domain, none when missing
  std::optional<Dictionary> after;   // none: nothing written
};

class LoginItemsTest : public PaneFixture, public ::testing::WithParamInterface<LoginCase> {};

// Seeds the domain only when the case has one; with no expected result, nothing may be written and
// the domain must be neither created nor removed.
TEST_P(LoginItemsTest, AddsTheAgentInFrontOnlyWhenItsPathIsMissing) {
  const LoginCase& c = GetParam();
  if (c.before) defaults->stored["loginwindow"] = *c.before;
  LoadView();
  if (!c.after) {
    EXPECT_EQ(defaults->writes, 0);
    EXPECT_EQ(defaults->stored.count("loginwindow"), c.before ? 1u : 0u);
    return;
  }
  ASSERT_EQ(defaults->stored.count("loginwindow"), 1u) << "synchronised before it returned";
  // Comparing the whole dictionary checks the order of the list and every other key, so the agent
  // must be first and the rest kept as they were.
  EXPECT_EQ(defaults->stored.at("loginwindow"), *c.after);
  EXPECT_TRUE(pane->isInLoginItems(kAgentPath));
}

// Puts the list under AutoLaunchedApplicationDictionary, keeping rest's other keys; rest is empty
// by default.
Dictionary Items(Array items, Dictionary rest = {}) {
  rest["AutoLaunchedApplicationDictionary"] = Value(std::move(items));
  return rest;
}

// An entry with a key beyond Path and Hide, to show that entries are kept whole.
const Value kOther = Dictionary{{"Path", "/opt/Other.app"}, {"Hide", true}, {"AliasData", "xyz"}};

// Only an exact path counts as present: a different case or a trailing slash still gets the agent
// added in front, and entries without a string Path are kept behind it. A list that is no array is
// moved to a ".unreadable" key, and a fresh array holds only the agent. An agent entry anywhere,
// even hidden, means nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Pane, LoginItemsTest,
    ::testing::Values(
        LoginCase{"NoLoginItems", std::nullopt, Items({Entry(kAgentPath)})},
        LoginCase{"OthersKeptInOrderWithTheirKeys",
                  Items({kOther, Entry("/b.app")}, {{"otherKey", 7}}),
                  Items({Entry(kAgentPath), kOther, Entry("/b.app")}, {{"otherKey", 7}})},
        LoginCase{"AlreadyPresentAnywhere", Items({kOther, Entry(kAgentPath, true)}), std::nullopt},
        LoginCase{"OtherCase", Items({Entry("/applications/tarnello.prefpane/Contents/Resources/TarnelloAgent.app")}),
                  Items({Entry(kAgentPath),
                         Entry("/applications/tarnello.prefpane/Contents/Resources/TarnelloAgent.app")})},
        LoginCase{"TrailingSlash", Items({Entry(kAgentPath + "/")}), Items({Entry(kAgentPath), Entry(kAgentPath + "/")})},
        LoginCase{"EntryWithoutPath", Items({Value(Dictionary{{"Hide", false}})}),
                  Items({Entry(kAgentPath), Value(Dictionary{{"Hide", false}})})},
        LoginCase{"PathIsANumber", Items({Value(Dictionary{{"Path", 5}})}),
                  Items({Entry(kAgentPath), Value(Dictionary{{"Path", 5}})})},
        LoginCase{"EntriesAreStrings", Items({Value("/x.app")}), Items({Entry(kAgentPath), Value("/x.app")})},
        LoginCase{"ListIsADictionary", Dictionary{{"AutoLaunchedApplicationDictionary", Dictionary{{"Path", "/x"}}}},
                  Dictionary{{"AutoLaunchedApplicationDictionary", Array{Entry(kAgentPath)}},
                             {"AutoLaunchedApplicationDictionary.unreadable", Dictionary{{"Path", "/x"}}}}},
        LoginCase{"ListIsAString", Dictionary{{"AutoLaunchedApplicationDictionary", "oops"}},
                  Dictionary{{"AutoLaunchedApplicationDictionary", Array{Entry(kAgentPath)}},
                             {"AutoLaunchedApplicationDictionary.unreadable", "oops"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panetest
