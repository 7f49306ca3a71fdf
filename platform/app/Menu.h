// The framework's menu model. The agent runs in the background, so its menu bar
// is data only: nothing shows it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  std::string Name;
  std::string Text;
  std::string KeyboardShortcut;
  bool AutoEnable = false;

  virtual bool IsQuitItem() const { return false; }
  void Append(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
  // The direct child with that name, or null.
  std::shared_ptr<MenuItem> Child(const std::string& name) const;
  const std::vector<std::shared_ptr<MenuItem>>& Items() const { return items_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// Quits the application when chosen.
class QuitMenuItem : public MenuItem {
 public:
  bool IsQuitItem() const override { return true; }
};

class MenuBar : public MenuItem {};

}  // namespace platform
