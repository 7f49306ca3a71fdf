/*
 * Tests how login items in the login window domain are mirrored into XDG autostart entries. Each
 * test builds throwaway bundles under a temporary home with MakeBundle. It then feeds a domain to
 * MirrorLoginItems or EnsureLoginItems directly, or through the plist user defaults backend, and
 * inspects the autostart folder through Entries and EntryOf. Each bundle's program writes its own
 * $0 and argument count to Marker(), so a launch through GLib proves that an entry starts exactly
 * the intended program. Entries the mirror did not write must survive untouched, and entries that
 * are links must be written through.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "platform/plist/XdgAutostart.h"
#include "tests/backends/defaults/DefaultsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace xdg = platform::xdgautostart;

// One login item as the tests store it: its Path plus Hide set to false.
Dictionary Item(const Value& path) { return Dictionary{{"Path", path}, {"Hide", false}}; }

// Wraps items under the AutoLaunchedApplicationDictionary key. items is a Value, so the wrong-list
// cases can put a dictionary, string or number there instead of an array.
Dictionary LoginWindow(const Value& items) { return Dictionary{{"AutoLaunchedApplicationDictionary", items}}; }

// An Info.plist document whose top dictionary holds body, typically one or more KeyString lines.
std::string InfoPlist(const std::string& body) { return defaultstest::PlistText("<dict>\n" + body + "</dict>"); }

std::string KeyString(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>\n";
}

// The inode of path, or 0 when stat fails. The tests take an unchanged inode as a sign that a file
// was not replaced.
ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // The autostart folder under the temporary home, the same path AutostartFolder(home) is expected
  // to give.
  std::string Autostart() const { return home.path() + "/.config/autostart"; }
  // Written by a bundle's program when it runs. Tests remove it before a launch so that an old
  // marker cannot pass for a new start.
  std::string Marker() const { return home.path() + "/started"; }

  // A bundle whose executable records how it was started in Marker().
  std::string MakeBundle(const std::string& folderName, const std::string& exe = "agent") {
    // The bundle lives in home/Apps, with its Info.plist naming exe and the program at
    // Contents/Linux/exe.
    std::string bundle = home.path() + "/Apps/" + folderName;
    WriteFile(bundle + "/Contents/Info.plist", InfoPlist(KeyString("CFBundleExecutable", exe)));
    std::string program = bundle + "/Contents/Linux/" + exe;
    // The script writes $0 and $# to a .part file and renames it, so Marker() only ever appears
    // complete. Launched with no arguments, it reads "<program path>\n0\n".
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" + Marker() + ".part' && mv '" + Marker() +
                           ".part' '" + Marker() + "'\n");
    // Without the execute bits, the bundle counts as having no runnable program, as the Plain.app
    // case relies on.
    chmod(program.c_str(), 0755);
    return bundle;
  }

  // Names of the files now in the autostart folder.
  std::vector<std::string> Entries() const { return defaultstest::FilesIn(Autostart()); }

  // Where the entry for bundle is expected: the autostart folder plus the file name EntryFileName
  // derives from the bundle path.
  std::string EntryOf(const std::string& bundle) const { return Autostart() + "/" + xdg::EntryFileName(bundle); }

  // A fresh temporary home per test; bundles, the autostart folder and the marker all live under
  // it.
  testsupport::TempDir home;
};

// Paths a desktop must pass to the program untouched: every character that
// the Exec quoting, the key-file escapes or the field codes treat specially.
TEST_F(XdgAutostartTest, EntryStartsTheBundleAsADesktopWould) {
  // Folder and executable names carrying quotes, shell characters, backslashes, percent signs,
  // leading blanks or non-ASCII letters.
  const std::pair<std::string, std::string> bundles[] = {
      {"Tarnello Agent.app", "TarnelloAgent"},
      {"He said \"go\" & 'left'.app", "agent"},
      {"100% $HOME `id` back\\slash \\\\n.app", "run me"},
      {"semi;colon <tag> ~tilde #hash (x) |pipe* ?.app", "a%u=b"},
      {"  leading blanks é ü.app", "agent"},
  };
  for (const auto& [folder, exe] : bundles) {
    SCOPED_TRACE(folder);
    std::string bundle = MakeBundle(folder, exe);
    // On the first round the marker does not exist yet, and the failed remove is harmless.
    std::remove(Marker().c_str());
    // Through the backend, as the pane stores a login item.
    {
      // The scope ends this backend before the entry is checked.
      auto defaults = platform::MakePlistUserDefaults(home.path());
      defaults->SetPersistentDomain(xdg::kLoginWindowDomain, LoginWindow(Array{Item(bundle)}));
      // Synchronize writes the domain to disk, and with it the autostart entry.
      ASSERT_TRUE(defaults->Synchronize());
    }
    std::string entry = EntryOf(bundle);
    ASSERT_TRUE(FileExists(entry)) << "no autostart entry written";
    // Each round stores only its own bundle, so the previous round's entry must be removed and the
    // count stays at 1.
    EXPECT_EQ(Entries().size(), 1u) << "the previous bundle's entry should have gone";

    int status = -1;
    // desktop-file-validate exits 0 only for a conforming file; its report and the entry text are
    // shown on failure.
    std::string report = testsupport::RunCommand({"desktop-file-validate", entry}, {}, &status);
    EXPECT_EQ(status, 0) << report << ReadFile(entry);

    // GLib parses the entry the way a desktop would; nullptr means it rejected the file.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib refuses\n" << ReadFile(entry);
    GError* error = nullptr;
    // Launched with no files or URIs, so any field code left active in Exec, such as the %u in
    // "a%u=b", would change the arguments.
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(info);
    // The launch returns before the program has run, so the test waits up to 10 s for the marker.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FileExists(Marker()); }, 10s)) << "the program did not start";
    // $0 must be the exact program path and $# must be 0: every special character survived quoting
    // and escaping, and no argument was added.
    EXPECT_EQ(ReadFile(Marker()), bundle + "/Contents/Linux/" + exe + "\n0\n") << ReadFile(entry);
  }
}

TEST_F(XdgAutostartTest, KeepsItsOwnEntriesInStepAndLeavesOthersAlone) {
  std::string first = MakeBundle("First.app");
  std::string second = MakeBundle("Second.app");
  // Three files in the autostart folder that the mirror must neither change nor delete; the
  // lookalike overwrites sixteen characters of first's entry file name with zeros.
  const std::pair<std::string, std::string> foreign[] = {
      {"other-app.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n"},
      // Our name without our mark, and our mark without our name.
      {xdg::EntryFileName(first).replace(22, 16, "0000000000000000"),
       "[Desktop Entry]\nType=Application\nName=Lookalike\nExec=lookalike\n"},
      {"not-ours.desktop", "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\nX-Kestrovane-LoginItem=true\n"},
  };
  for (const auto& [name, text] : foreign) WriteFile(Autostart() + "/" + name, text);
  // True while each foreign file still holds exactly its original text.
  auto foreignIntact = [&] {
    for (const auto& [name, text] : foreign)
      if (ReadFile(Autostart() + "/" + name) != text) return false;
    return true;
  };

  // The same folder with a trailing slash is the same login item.
  ASSERT_TRUE(xdg::MirrorLoginItems(LoginWindow(Array{Item(first), Item(second), Item(first + "/")}), Autostart()));
  // Three foreign files plus the entries for first and second. first and first/ share one entry,
  // so the count is 5, not 6.
  EXPECT_EQ(Entries().size(), 5u);
  // Kept so that the next mirror can be checked for leaving first's entry in place.
  ino_t firstInode = Inode(EntryOf(first));
  ASSERT_NE(firstInode, 0u);
  EXPECT_TRUE(FileExists(EntryOf(second)));

  // Unchanged entries are not written again; a gone item loses its entry.
  ASSERT_TRUE(xdg::MirrorLoginItems(LoginWindow(Array{Item(first)}), Autostart()));
  // The same inode means first's entry was not rewritten.
  EXPECT_EQ(Inode(EntryOf(first)), firstInode);
  // second is no longer listed, so its entry goes.
  EXPECT_FALSE(FileExists(EntryOf(second)));
  EXPECT_TRUE(foreignIntact());

  // The domain removed: none of ours is left, everything else is.
  ASSERT_TRUE(xdg::MirrorLoginItems(std::nullopt, Autostart()));
  // Only the three foreign files remain.
  EXPECT_EQ(Entries().size(), 3u);
  EXPECT_TRUE(foreignIntact());
}

TEST_F(XdgAutostartTest, OnlyEntriesNamingABundleAreMirroredWhateverTheDomainHolds) {
  std::string good = MakeBundle("Good.app");
  // A bundle folder with no Info.plist at all.
  std::string noInfo = home.path() + "/Apps/NoInfo.app";
  testsupport::MakeDirs(noInfo + "/Contents/Linux");
  std::string noExecutableKey = MakeBundle("NoKey.app");
  // Info.plist rewritten without a CFBundleExecutable key.
  WriteFile(noExecutableKey + "/Contents/Info.plist", InfoPlist(KeyString("CFBundleName", "x")));
  std::string escaping = MakeBundle("Escaping.app");
  // An executable name that climbs out of its own bundle into Good.app.
  WriteFile(escaping + "/Contents/Info.plist", InfoPlist(KeyString("CFBundleExecutable", "../../Good.app/x")));
  std::string missingProgram = MakeBundle("Missing.app", "gone");
  // The named program is deleted after the bundle is made.
  std::remove((missingProgram + "/Contents/Linux/gone").c_str());
  std::string notExecutable = MakeBundle("Plain.app");
  // Mode 0644 drops the execute bits.
  chmod((notExecutable + "/Contents/Linux/agent").c_str(), 0644);
  // A valid layout, but the folder name does not end in .app.
  std::string notApp = MakeBundle("Folder.bundle");
  // A bundle path with a newline in it.
  std::string newline = MakeBundle("Line\nBreak.app");

  // Every kind of wrong item comes ahead of the one good item: a bare string, dictionaries without
  // a usable Path, a relative path, each broken bundle above, a missing folder and an empty array.
  const Array mixed{
      Value("/just/a/string.app"),
      Value(Dictionary{{"Hide", true}}),
      Value(Dictionary{{"Path", 42}}),
      Value(Dictionary{{"Path", ""}}),
      Value(Dictionary{{"Path", Array{Value(good)}}}),
      Item("Apps/Good.app"),
      Item(noInfo),
      Item(noExecutableKey),
      Item(escaping),
      Item(missingProgram),
      Item(notExecutable),
      Item(notApp),
      Item(newline),
      Item(home.path() + "/Apps/Nowhere.app"),
      Value(Array{}),
      Item(good),
  };
  ASSERT_TRUE(xdg::MirrorLoginItems(LoginWindow(mixed), Autostart()));
  // Only good gets an entry. The call still returns true, so bad items are skipped rather than
  // failing the whole mirror.
  EXPECT_EQ(Entries(), std::vector<std::string>{xdg::EntryFileName(good)});

  // The list itself of the wrong type, or missing: no login items at all.
  const Dictionary wrongLists[] = {
      LoginWindow(Dictionary{{"Path", good}}),
      LoginWindow(Value(good)),
      LoginWindow(Value(7)),
      Dictionary{{"other", Array{Value(Item(good))}}},
  };
  for (const Dictionary& domain : wrongLists) {
    // Mirrors mixed first so good's entry exists. The wrong list must then remove that entry, not
    // leave it standing.
    ASSERT_TRUE(xdg::MirrorLoginItems(LoginWindow(mixed), Autostart()));
    ASSERT_TRUE(xdg::MirrorLoginItems(domain, Autostart()));
    EXPECT_TRUE(Entries().empty());
  }
}

TEST_F(XdgAutostartTest, MirrorRunsWhenTheBackendWritesTheLoginWindowDomain) {
  std::string bundle = MakeBundle("Agent.app");
  auto defaults = platform::MakePlistUserDefaults(home.path());
  defaults->SetPersistentDomain(xdg::kLoginWindowDomain, LoginWindow(Array{Item(bundle)}));
  // SetPersistentDomain alone does not reach the disk, so there is no entry yet.
  EXPECT_FALSE(FileExists(EntryOf(bundle))) << "mirrored before the domain reached the disk";
  ASSERT_TRUE(defaults->Synchronize());
  EXPECT_TRUE(FileExists(EntryOf(bundle)));

  // Another domain naming the same items is no login window.
  defaults->SetPersistentDomain(xdg::kLoginWindowDomain, std::nullopt);
  // The same items under another domain name must not be mirrored.
  defaults->SetPersistentDomain("com.example.other", LoginWindow(Array{Item(bundle)}));
  ASSERT_TRUE(defaults->Synchronize());
  // Empty: the entry from the login window domain went with it, and the other domain added
  // nothing.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(XdgAutostartTest, FolderFollowsTheHomeOrTheConfigHome) {
  // With an explicit home, the path is home/.config/autostart.
  EXPECT_EQ(xdg::AutostartFolder(home.path()), home.path() + "/.config/autostart");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied, since setenv may overwrite the string that getenv returned.
  std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  // Without an argument, the folder follows XDG_CONFIG_HOME.
  EXPECT_EQ(xdg::AutostartFolder(), "/somewhere/config/autostart");
  // An explicit home ignores XDG_CONFIG_HOME.
  EXPECT_EQ(xdg::AutostartFolder(home.path()), home.path() + "/.config/autostart");
  // Restores the earlier environment so that later tests see it unchanged.
  if (saved)
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// The login item was stored by an earlier window, its autostart entry not (the
// autostart folder is a file): looking at the login items shows that as
// unstored, and the entry is written by a later try once it can be. An entry
// the user turned off stays off; one deleted comes back at the next look.
TEST_F(XdgAutostartTest, AMissingEntryIsWrittenWhenTheLoginItemsAreLookedAt) {
  const std::string bundle = MakeBundle("Agent.app");
  // Stored through the preferences layer, before a plain file is put where the autostart folder
  // belongs.
  ASSERT_TRUE(platform::MakePlistPreferences(home.path())
                  ->SetPersistentDomain(xdg::kLoginWindowDomain, LoginWindow(Array{Item(bundle)})));
  WriteFile(Autostart(), "a file where the folder belongs");
  // Opens a fresh backend and reads the login window domain, which checks the entries; the backend
  // is returned so its HasUnstored can be read.
  auto look = [&] {
    auto defaults = platform::MakePlistUserDefaults(home.path());
    EXPECT_TRUE(defaults->PersistentDomain(xdg::kLoginWindowDomain));
    return defaults;
  };
  {
    auto defaults = platform::MakePlistUserDefaults(home.path());
    std::vector<std::pair<bool, std::string>> heard;
    // Records each store report as an (ok, error) pair.
    defaults->SetStoreObserver([&](bool ok, const std::string& error) { heard.emplace_back(ok, error); });
    // The first read tries to write the entry and fails, because the folder cannot be created over
    // the file.
    EXPECT_TRUE(defaults->PersistentDomain(xdg::kLoginWindowDomain));
    EXPECT_TRUE(defaults->HasUnstored());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].first);
    // The report names the folder that could not be created.
    EXPECT_NE(heard[0].second.find("cannot create " + Autostart()), std::string::npos) << heard[0].second;

    // Removing the file lets the next try succeed.
    std::remove(Autostart().c_str());
    // Nothing here calls for a write, so only a retry made by the backend itself can clear
    // HasUnstored within the 8000 limit.
    ASSERT_TRUE(defaultstest::LoopUntil([&] { return !defaults->HasUnstored(); }, 8000)) << "nothing tried again";
    EXPECT_TRUE(FileExists(EntryOf(bundle)));
    EXPECT_TRUE(heard.back().first);
    // Detached before heard, which the observer writes to, goes out of scope with this block.
    defaults->SetStoreObserver({});
  }
  // Appending Hidden=true is how a user turns the entry off.
  WriteFile(EntryOf(bundle), ReadFile(EntryOf(bundle)) + "Hidden=true\n");
  const std::string turnedOff = ReadFile(EntryOf(bundle));
  EXPECT_FALSE(look()->HasUnstored());
  // Reading the domain again leaves the turned-off entry byte for byte.
  EXPECT_EQ(ReadFile(EntryOf(bundle)), turnedOff);

  // A deleted entry is written again at the next read.
  std::remove(EntryOf(bundle).c_str());
  EXPECT_FALSE(look()->HasUnstored());
  EXPECT_TRUE(FileExists(EntryOf(bundle)));
}

// Entries kept in a dotfiles folder as links: a missing target is written
// through its dangling link, and a changed entry is rewritten in its target
// with the target's owner, group and mode; the links stay.
TEST_F(XdgAutostartTest, EntriesThatAreLinksAreWrittenThroughThem) {
  const std::string first = MakeBundle("First.app");
  const std::string second = MakeBundle("Second.app");
  const std::string dotfiles = home.path() + "/dotfiles";
  testsupport::MakeDirs(dotfiles);
  testsupport::MakeDirs(Autostart());
  const std::string firstTarget = dotfiles + "/first.desktop", secondTarget = dotfiles + "/second.desktop";
  // An absolute link to a target that does not exist yet.
  ASSERT_EQ(symlink(firstTarget.c_str(), EntryOf(first).c_str()), 0);
  // A relative link, resolved from the autostart folder up to home and then into dotfiles.
  ASSERT_EQ(symlink("../../dotfiles/second.desktop", EntryOf(second).c_str()), 0);
  // Ours, but stale: the mark with an old program.
  WriteFile(secondTarget, "[Desktop Entry]\nType=Application\nName=Second\nExec=old\nX-Kestrovane-LoginItem=true\n");
  const bool root = geteuid() == 0;
  // Only root can hand a file to another owner, so the owner checks run only as root.
  if (root) ASSERT_EQ(chown(secondTarget.c_str(), 1000, 100), 0);
  ASSERT_EQ(chmod(secondTarget.c_str(), 0640), 0);

  // Ensure with first alone writes first's missing target through its dangling link.
  ASSERT_TRUE(xdg::EnsureLoginItems(LoginWindow(Array{Item(first)}), Autostart()));
  // Mirror with both rewrites second's stale target.
  ASSERT_TRUE(xdg::MirrorLoginItems(LoginWindow(Array{Item(first), Item(second)}), Autostart()));
  for (const auto& [bundle, target] : {std::pair{first, firstTarget}, std::pair{second, secondTarget}}) {
    struct stat st {};
    // lstat looks at the link itself, which must still be a link.
    ASSERT_EQ(lstat(EntryOf(bundle).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << bundle;
    // The target holds Exec with the quoted program path.
    EXPECT_NE(ReadFile(target).find("Exec=\"" + bundle + "/Contents/Linux/agent\""), std::string::npos)
        << ReadFile(target);
  }
  struct stat st {};
  ASSERT_EQ(stat(secondTarget.c_str(), &st), 0);
  // The rewrite kept the target's mode of 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 100u);
  }
  // dotfiles holds only the two targets, with no leftover temporary files.
  EXPECT_EQ(defaultstest::FilesIn(dotfiles), (std::vector<std::string>{"first.desktop", "second.desktop"}));
}

}  // namespace
