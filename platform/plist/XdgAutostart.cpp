#include "platform/plist/XdgAutostart.h"

#include <dirent.h>
#include <errno.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/plist/AtomicFile.h"
#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistValues.h"

namespace platform::xdgautostart {

namespace {

constexpr const char* kPrefix = "kestrovane-login-item-";
constexpr const char* kSuffix = ".desktop";
constexpr const char* kGroup = "Desktop Entry";
constexpr const char* kMarkKey = "X-Kestrovane-LoginItem";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// Desktop files are UTF-8 text, one value per line; a control character could
// not travel through Exec unharmed on every desktop, so such a text is refused.
bool PlainText(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

const std::string* NonEmptyString(const Dictionary& dict, const std::string& key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->second.IsString() || it->second.AsString().empty()) return nullptr;
  return &it->second.AsString();
}

// The key-file string escapes, applied last (after the Exec quoting).
std::string KeyFileEscape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == ' ' && i == 0)
      out += "\\s";  // a leading blank would be trimmed away
    else
      out += c;
  }
  return out;
}

// One argument inside double quotes, with the four characters that stay
// special there escaped, and '%' doubled so that it is not a field code.
std::string QuoteArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

struct LoginItem {
  std::string bundle;  // without trailing slashes
  std::string program;
  std::string name;
};

std::optional<LoginItem> BundleOf(const Value& entry) {
  if (!entry.IsDictionary()) return std::nullopt;
  const std::string* path = NonEmptyString(entry.AsDictionary(), "Path");
  if (!path) return std::nullopt;
  std::string bundle = *path;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  // A desktop starts it with no working folder of ours: only absolute paths.
  if (bundle.front() != '/' || !PlainText(bundle)) return std::nullopt;
  std::string base = bundle.substr(bundle.find_last_of('/') + 1);
  if (base.size() <= 4 || !EndsWith(base, ".app") || !IsDirectory(bundle)) return std::nullopt;

  plistfiles::Tree info;
  if (plistfiles::ReadDictionaryFile(bundle + "/Contents/Info.plist", &info) != plistfiles::ReadStatus::Ok)
    return std::nullopt;
  Dictionary infoDict = plistfiles::ToDictionary(info.get());
  const std::string* exe = NonEmptyString(infoDict, "CFBundleExecutable");
  if (!exe || *exe == "." || *exe == ".." || exe->find('/') != std::string::npos || !PlainText(*exe))
    return std::nullopt;
  std::string program = bundle + "/Contents/Linux/" + *exe;
  if (!IsExecutableFile(program)) return std::nullopt;

  const std::string* bundleName = NonEmptyString(infoDict, "CFBundleName");
  std::string name = bundleName && PlainText(*bundleName) ? *bundleName : base.substr(0, base.size() - 4);
  return LoginItem{bundle, program, name};
}

std::string EntryText(const LoginItem& item) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + KeyFileEscape(item.name) + "\n";
  text += "Exec=" + KeyFileEscape(ExecLine(item.program)) + "\n";
  // Unquoted by definition: a desktop skips the entry once the program is gone.
  text += "TryExec=" + KeyFileEscape(item.program) + "\n";
  text += "Terminal=false\n";
  text += std::string(kMarkKey) + "=true\n";
  text += std::string(kMarkKey) + "-Path=" + KeyFileEscape(item.bundle) + "\n";
  return text;
}

bool ReadText(const std::string& path, std::string* text) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return false;
  text->assign(contents, length);
  g_free(contents);
  return true;
}

// Ours: a regular file (or a link to one, as a dotfiles folder keeps them)
// that carries the mark.
bool IsOurs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  GKeyFile* file = g_key_file_new();
  bool ours = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
              g_key_file_get_boolean(file, kGroup, kMarkKey, nullptr);
  g_key_file_free(file);
  return ours;
}

// A dangling link counts as missing: its target is written.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string AutostartFolder(const std::string& homeDir) {
  if (!homeDir.empty()) return homeDir + "/.config/autostart";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  std::string home = CurrentHomeDir();
  return home.empty() ? "" : home + "/.config/autostart";
}

std::string EntryFileName(const std::string& bundlePath) {
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, bundlePath.c_str(), -1);
  std::string name = std::string(kPrefix) + std::string(sum, 16) + kSuffix;
  g_free(sum);
  return name;
}

std::string ExecLine(const std::string& program) {
  // GLib checks that Exec's program exists before the field codes are
  // expanded, so a program path holding "%%" would make it drop the entry;
  // such a path travels as an argument of /bin/sh instead.
  if (program.find('%') != std::string::npos) return "/bin/sh -c \"exec \\\"\\$0\\\"\" " + QuoteArgument(program);
  return QuoteArgument(program);
}

namespace {

// File name -> text, for each login item that names a bundle.
std::map<std::string, std::string> WantedEntries(const std::optional<Dictionary>& loginwindow) {
  std::map<std::string, std::string> wanted;
  if (!loginwindow) return wanted;
  auto items = loginwindow->find(kLoginItemsKey);
  if (items == loginwindow->end() || !items->second.IsArray()) return wanted;
  // A long list names few bundles many times: each is looked at once.
  std::set<std::string> seen;  // paths
  for (const Value& entry : items->second.AsArray()) {
    const std::string* path = entry.IsDictionary() ? NonEmptyString(entry.AsDictionary(), "Path") : nullptr;
    if (!path || !seen.insert(*path).second) continue;
    if (auto item = BundleOf(entry)) wanted.emplace(EntryFileName(item->bundle), EntryText(*item));
  }
  return wanted;
}

void Failed(const std::string& line, bool* ok, std::string* error) {
  std::fprintf(stderr, "Login items: %s\n", line.c_str());
  if (*ok && error) *error = line;
  *ok = false;
}

}  // namespace

bool MirrorLoginItems(const std::optional<Dictionary>& loginwindow, const std::string& folder, std::string* error) {
  if (folder.empty()) {
    if (error) *error = "no folder for autostart entries";
    return false;
  }
  const std::map<std::string, std::string> wanted = WantedEntries(loginwindow);
  bool ok = true;
  for (const auto& [name, text] : wanted) {
    std::string path = folder + "/" + name;
    std::string current;
    if (Exists(path)) {
      if (!IsOurs(path)) {
        std::fprintf(stderr, "Login items: leaving %s alone, it is not ours\n", path.c_str());
        continue;
      }
      if (ReadText(path, &current) && current == text) continue;
    }
    std::string why;
    if (!plistfiles::WriteTextAtomically(path, text, &why)) Failed(why, &ok, error);
  }

  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (errno != ENOENT) Failed("cannot read " + folder + " (" + std::strerror(errno) + ")", &ok, error);
    return ok;
  }
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (!StartsWith(name, kPrefix) || !EndsWith(name, kSuffix) || wanted.count(name)) continue;
    std::string path = folder + "/" + name;
    if (!IsOurs(path)) continue;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      Failed("cannot remove " + path + " (" + std::strerror(errno) + ")", &ok, error);
  }
  closedir(dir);
  return ok;
}

bool EnsureLoginItems(const std::optional<Dictionary>& loginwindow, const std::string& folder, std::string* error) {
  if (folder.empty()) {
    if (error) *error = "no folder for autostart entries";
    return false;
  }
  bool ok = true;
  for (const auto& [name, text] : WantedEntries(loginwindow)) {
    const std::string path = folder + "/" + name;
    if (Exists(path)) continue;
    std::string why;
    if (!plistfiles::WriteTextAtomically(path, text, &why)) Failed(why, &ok, error);
  }
  return ok;
}

}  // namespace platform::xdgautostart
