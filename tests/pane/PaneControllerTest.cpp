// The pane's link to the agent, its update button and its help button.
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "shared/Identifiers.h"
#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

namespace note = tarnello::notification;
using platform::Dictionary;
using platform::Value;

// Gives the first matching entry's position, or the journal's size when there is none, so an
// absent entry fails any EXPECT_LT that puts it first.
size_t IndexOf(const fakes::Journal& journal, const std::string& entry) {
  auto it = std::find(journal.begin(), journal.end(), entry);
  return it == journal.end() ? journal.size() : static_cast<size_t>(it - journal.begin());
}

class PaneControllerTest : public PaneFixture {
 protected:
  // The first cell in findChildren order; it throws instead of returning null, so a test never
  // dereferences a missing cell.
  QRadioButton* OnCell() {
    const auto cells = Widget<QWidget>("statusButtonMatrix")->findChildren<QRadioButton*>();
    if (cells.isEmpty()) throw std::runtime_error("statusButtonMatrix has no cells");
    return cells.front();
  }
  // True only when every cell is enabled, and also true when the matrix has no cells.
  bool CellsEnabled() {
    bool all = true;
    for (auto* r : Widget<QWidget>("statusButtonMatrix")->findChildren<QRadioButton*>()) all = all && r->isEnabled();
    return all;
  }
  QPushButton* UpdateButton() { return Widget<QPushButton>("checkForUpdateButton"); }
  std::string Status() { return pane->checkForUpdateStatusTextField->stringValue(); }
  // Counts the posts with this name, whatever their object or payload.
  int Posts(std::string_view name) {
    return static_cast<int>(std::count_if(notifications->posted.begin(), notifications->posted.end(),
                                          [&](const auto& p) { return p.name == name; }));
  }
};

// The journal must show the handshake, update-response and agent-settings observations in that
// order, all before the agent's launch, which comes before the one handshake post. Every post goes
// to the agent and every registration names the pane; the handshake carries no info and is not
// delivered immediately. Until the handshake the cells stay disabled and the progress bar shows.
TEST_F(PaneControllerTest, MainViewDidLoadObservesBeforeItStartsTheAgentAndPostsOneHandshake) {
  LoadView();
  const std::string observe = "observe ";
  size_t lastObserve = IndexOf(journal, observe + std::string(note::kAgentUpdatedSettings));
  EXPECT_LT(IndexOf(journal, observe + std::string(note::kHandshake)),
            IndexOf(journal, observe + std::string(note::kUpdateCheckResponse)));
  EXPECT_LT(IndexOf(journal, observe + std::string(note::kUpdateCheckResponse)), lastObserve);
  EXPECT_LT(lastObserve, IndexOf(journal, "launch " + kAgentPath));
  EXPECT_LT(IndexOf(journal, "launch " + kAgentPath), IndexOf(journal, "post " + std::string(note::kHandshake)));
  EXPECT_EQ(Posts(note::kHandshake), 1);
  for (const auto& p : notifications->posted) {
    EXPECT_EQ(p.object, tarnello::kAgentBundleIdentifier);
    if (p.name == note::kHandshake) {
      EXPECT_TRUE(p.userInfo.empty());
      EXPECT_FALSE(p.deliverImmediately);
    }
  }
  for (const auto& r : notifications->registrations) EXPECT_EQ(r.object, tarnello::kPrefPaneBundleIdentifier);
  EXPECT_EQ(desktop->launched, std::vector<std::string>{kAgentPath});
  EXPECT_TRUE(pane->requestingHandshake);
  EXPECT_TRUE(pane->prefsLoaded);
  EXPECT_FALSE(CellsEnabled());
  EXPECT_FALSE(Widget<QProgressBar>("statusProgressIndicator")->isHidden());
  // The version comes from CFBundleShortVersionString as the fixture seeds it.
  EXPECT_EQ(pane->versionInfoTextField->stringValue(), "Version 1.1.3");
  EXPECT_EQ(pane->copyrightInfoTextField->stringValue(), "Copyright © 2026 Kestrovane");
  EXPECT_EQ(pane->appearancePulsationTextField->font(), platform::NSFont::boldSystemFontOfSize(13.0));
  EXPECT_EQ(pane->appearanceSpinTextField->font(), platform::NSFont::boldSystemFontOfSize(13.0));
  EXPECT_EQ(SettingsPosts(), 0) << "a load sends no action";
}

// The headings the pane sets (Pulsation, Spin) and those the form sets
// (Status, Appearance, Hot key, Updates) read as one style: the bold system
// font of 13 points.
TEST_F(PaneControllerTest, EveryHeadingShowsInTheOneHeadingFont) {
  LoadView();
  ui->mainView()->ensurePolished();  // style sheets take effect here
  // The pane's own heading font is the reference: bold at 13 pixels.
  const QFont pane = Widget<QLabel>("appearancePulsationTextField")->font();
  EXPECT_TRUE(pane.bold());
  EXPECT_EQ(pane.pixelSize(), 13);
  for (const char* heading : {"statusHeading", "appearanceHeading", "appearancePulsationTextField",
                              "appearanceSpinTextField", "hotKeyHeading", "updatesHeading"}) {
    SCOPED_TRACE(heading);
    QLabel* label = Widget<QLabel>(heading);
    ASSERT_NE(label, nullptr);
    // The resolved font info is compared, so a heading whose style sheet changes the family, size,
    // weight, slant or boldness shows up.
    const QFontInfo shown = label->fontInfo();
    EXPECT_EQ(shown.family(), QFontInfo(pane).family());
    EXPECT_EQ(shown.pixelSize(), QFontInfo(pane).pixelSize());
    EXPECT_EQ(shown.weight(), QFontInfo(pane).weight());
    EXPECT_EQ(shown.italic(), QFontInfo(pane).italic());
    EXPECT_EQ(shown.bold(), QFontInfo(pane).bold());
  }
}

// The first handshake clears requestingHandshake, enables the cells and hides the progress bar; a
// later one must not enable them again.
TEST_F(PaneControllerTest, TheFirstHandshakeLinksTheAgentAndLaterOnesChangeNothing) {
  LoadView();
  Deliver(std::string(note::kHandshake), {});
  EXPECT_FALSE(pane->requestingHandshake);
  EXPECT_TRUE(CellsEnabled());
  EXPECT_TRUE(Widget<QProgressBar>("statusProgressIndicator")->isHidden());
  OnCell()->setEnabled(false);  // so that a second enabling would show
  Deliver(std::string(note::kHandshake), {});
  EXPECT_FALSE(OnCell()->isEnabled());
}

TEST_F(PaneControllerTest, OnlyNotificationsAddressedToThePaneReachIt) {
  LoadView();
  // A handshake addressed to the agent reaches no observer, which is why Deliver returns 0 and the
  // cells stay disabled.
  EXPECT_EQ(notifications->Deliver(std::string(note::kHandshake), std::string(tarnello::kAgentBundleIdentifier)), 0);
  EXPECT_FALSE(CellsEnabled());
}

// A reload sets each matrix's selected tag from the stored values, yet leaves the cells disabled
// and posts no settings.
TEST_F(PaneControllerTest, AgentUpdatedSettingsReloadsTheFormEvenBeforeTheHandshake) {
  LoadView();
  defaults->stored[kDomain] = {{"status", 1}, {"shape", 0}};
  Deliver(std::string(note::kAgentUpdatedSettings));
  EXPECT_EQ(pane->statusButtonMatrix->selectedTag(), 1);
  EXPECT_EQ(pane->appearanceShapeButtonMaxtrix->selectedTag(), 0);
  EXPECT_FALSE(CellsEnabled());
  EXPECT_EQ(SettingsPosts(), 0);
}

// With the files cleared, the pane is made again so that it looks for the agent without one;
// stderr is captured only around the load to find the message.
TEST_F(PaneControllerTest, WithoutTheAgentInTheBundleNothingIsStartedOrWritten) {
  desktop->files.clear();
  ASSERT_NO_FATAL_FAILURE(MakePane());
  testing::internal::CaptureStderr();
  LoadView();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no TarnelloAgent.app"), std::string::npos);
  EXPECT_FALSE(pane->TarnelloAgentPath.has_value());
  EXPECT_TRUE(desktop->launched.empty());
  EXPECT_FALSE(CellsEnabled());
  EXPECT_EQ(defaults->held.count("loginwindow"), 0u);
}

// The update button's transitions, each from a state reached by real steps.
enum class Start { Idle, Checking, Available };
// One transition: the state to start from, the reply or press that follows, and the title, status,
// flags and CheckForUpdate post count expected afterwards.
struct UpdateCase {
  const char* name;
  Start start;
  std::optional<Dictionary> reply;  // delivered when set, else the button is pressed
  const char* title;
  const char* status;
  bool checking, available;
  int checkPosts;  // CheckForUpdate posts in all
};

class UpdateButtonTest : public PaneControllerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateButtonTest, Transition) {
  const UpdateCase& c = GetParam();
  LoadView();
  // This reply's release 1.2 differs from kYes's 2.0, so the status shows whether a later reply
  // was taken.
  const Dictionary yes{{"updateAvailable", true}, {"releaseString", "1.2"}, {"downloadPage", "https://example.org/get"}};
  // Starting a check this way posts one CheckForUpdate, which the Checking and Available cases
  // count.
  if (c.start != Start::Idle) pane->checkForUpdate(nullptr);
  if (c.start == Start::Available) Deliver(std::string(note::kUpdateCheckResponse), yes);
  if (c.reply) Deliver(std::string(note::kUpdateCheckResponse), *c.reply);
  else UpdateButton()->click();
  EXPECT_EQ(UpdateButton()->text().toStdString(), c.title);
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(pane->checkingForUpdate, c.checking);
  EXPECT_EQ(pane->updateAvailable, c.available);
  EXPECT_EQ(Posts(note::kCheckForUpdate), c.checkPosts);
  // The progress bar must show exactly while a check is running.
  EXPECT_EQ(Widget<QProgressBar>("checkForUpdateProgressIndicator")->isHidden(), !c.checking);
}

const Dictionary kYes{{"updateAvailable", true}, {"releaseString", "2.0"}, {"downloadPage", "https://example.org/2"}};
// A flag given as the string "YES" is not taken as true; a reply with no check running leaves the
// status empty and posts nothing; in the Available state neither a press nor a new reply changes
// the release shown.
INSTANTIATE_TEST_SUITE_P(
    Pane, UpdateButtonTest,
    ::testing::Values(
        UpdateCase{"IdlePressStarts", Start::Idle, std::nullopt, "Cancel", "Checking for updates...", true, false, 1},
        UpdateCase{"CheckingPressCancels", Start::Checking, std::nullopt, "Check For Update", "Update check canceled.",
                   false, false, 1},
        UpdateCase{"CheckingReplyYes", Start::Checking, kYes, "Get Update", "Tarnello version 2.0 is available.", false,
                   true, 1},
        UpdateCase{"CheckingReplyNo", Start::Checking, Dictionary{{"updateAvailable", false}}, "Check For Update",
                   "No new updates were available.", false, false, 1},
        UpdateCase{"CheckingReplyWithoutInfo", Start::Checking, Dictionary{}, "Check For Update",
                   "No new updates were available.", false, false, 1},
        UpdateCase{"CheckingReplyWithAStringFlag", Start::Checking, Dictionary{{"updateAvailable", "YES"}},
                   "Check For Update", "No new updates were available.", false, false, 1},
        UpdateCase{"IdleReplyIgnored", Start::Idle, kYes, "Check For Update", "", false, false, 0},
        UpdateCase{"AvailablePressKeepsState", Start::Available, std::nullopt, "Get Update",
                   "Tarnello version 1.2 is available.", false, true, 1},
        UpdateCase{"AvailableReplyIgnored", Start::Available, kYes, "Get Update", "Tarnello version 1.2 is available.",
                   false, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Each round resets the flag, starts a check, delivers a page and presses Get Update; only the
// https address is opened, the file and javascript addresses are refused, and the other two reach
// neither list, nor does the final repeat press.
TEST_F(PaneControllerTest, GetUpdateOpensTheDownloadPageEachTimeAndNothingButWebAddresses) {
  LoadView();
  for (const char* page : {"https://example.org/get", "file:///etc/passwd", "javascript:alert(1)",
                           "$(touch /tmp/x)", "http://example.org/a b"}) {
    // With the flag reset, checkForUpdate starts a new check.
    pane->updateAvailable = false;
    pane->checkForUpdate(nullptr);
    Deliver(std::string(note::kUpdateCheckResponse),
            {{"updateAvailable", true}, {"releaseString", "9"}, {"downloadPage", page}});
    UpdateButton()->click();
  }
  UpdateButton()->click();  // the last page again
  EXPECT_EQ(desktop->opened, std::vector<std::string>{"https://example.org/get"});
  EXPECT_EQ(desktop->refused, (std::vector<std::string>{"file:///etc/passwd", "javascript:alert(1)"}));
}

// Start, cancel and start again make two CheckForUpdate posts, and the reply that follows answers
// the last check.
TEST_F(PaneControllerTest, ACancelledCheckTakesTheNextReplyAsTheAnswerToTheNewOne) {
  LoadView();
  UpdateButton()->click();
  UpdateButton()->click();
  UpdateButton()->click();
  Deliver(std::string(note::kUpdateCheckResponse), kYes);
  EXPECT_TRUE(pane->updateAvailable);
  EXPECT_EQ(Posts(note::kCheckForUpdate), 2);
}

// The width is measured once after adjustSize; a markup release and a 100 KiB release must each
// leave the label as plain text and widen the window by at most one pixel. A number as the
// download page leaves no address, so pressing opens nothing.
TEST_F(PaneControllerTest, ReleaseTextsFromOutsideArePlainAndDoNotWidenTheWindow) {
  LoadView();
  QWidget* view = ui->mainView();
  view->adjustSize();
  int width = view->sizeHint().width();
  std::string huge(100 * 1024, 'x');
  for (const std::string& release : {std::string("<b>bold</b><a href='file:///'>x</a>"), huge}) {
    pane->updateAvailable = false;
    pane->checkForUpdate(nullptr);
    Deliver(std::string(note::kUpdateCheckResponse),
            {{"updateAvailable", true}, {"releaseString", release}, {"downloadPage", 5}});
    auto* label = Widget<QLabel>("checkForUpdateStatusTextField");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LE(view->sizeHint().width(), width + 1);
  }
  EXPECT_EQ(pane->updateDownloadPage, "");  // a number is no address
  UpdateButton()->click();
  EXPECT_TRUE(desktop->opened.empty());
}

// Finds the help button by its "action" property rather than by name and presses it.
TEST_F(PaneControllerTest, HelpOpensTheMainAnchorOfTheAgentsBook) {
  LoadView();
  for (auto* b : ui->mainView()->findChildren<QPushButton*>())
    if (b->property("action").toString() == "showMainHelp:") b->click();
  EXPECT_EQ(desktop->opened, std::vector<std::string>{"Tarnello Help#TarnelloMain"});
}

// Three registrations, one for each name observed on load; releasing the pane removes them all, so
// a later handshake reaches nobody.
TEST_F(PaneControllerTest, DeallocEndsEveryObservation) {
  LoadView();
  EXPECT_EQ(notifications->registrations.size(), 3u);
  object.reset();
  EXPECT_TRUE(notifications->registrations.empty());
  EXPECT_EQ(notifications->Deliver(std::string(note::kHandshake), std::string(tarnello::kPrefPaneBundleIdentifier)), 0);
}

}  // namespace
}  // namespace panetest
