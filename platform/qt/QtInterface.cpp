#include "platform/qt/QtInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUiLoader>
#include <QWidget>

#include "platform/qt/QtControls.h"

namespace platform::qt {
namespace {

class Loader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    const ClassDescription* cls = runtime::LookUpClass(className.toStdString());
    if (cls && cls->createView) {
      QWidget* widget = MakeCustomViewWidget(cls->createView(NSRect{}), parent);
      widget->setObjectName(name);
      return widget;
    }
    return QUiLoader::createWidget(className, parent, name);
  }
};

}  // namespace

LoadedInterface::~LoadedInterface() {
  delete mainView_;  // widgets first: they hold connections into the wrappers
  controls_.clear();
}

NSObject* LoadedInterface::outlet(const std::string& name) const {
  for (auto& [n, control] : controls_)
    if (n == name) return control.get();
  return nullptr;
}

std::unique_ptr<LoadedInterface> LoadInterface(const std::string& uiPath, const std::string& resourcesDir,
                                               const ClassDescription& ownerClass, NSObject* owner,
                                               std::string* error) {
  const std::string where = "interface file " + uiPath + ": ";
  QFile file(QString::fromStdString(uiPath));
  if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
    *error = where + "cannot be read";
    return nullptr;
  }
  Loader loader;
  // Our custom views come from the registry; Designer's plugins would only pull
  // in Qt Quick and the network stack at every start.
  loader.clearPluginPaths();
  loader.setWorkingDirectory(QDir(QString::fromStdString(resourcesDir)));
  // The loader also prints what errorString says; the caller reports it once.
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QWidget* root = loader.load(&file);
  qInstallMessageHandler(previous);
  if (!root) {
    QString why = loader.errorString();
    *error = where + (why.isEmpty() ? std::string("does not load") : why.toStdString());
    return nullptr;
  }
  auto loaded = std::unique_ptr<LoadedInterface>(new LoadedInterface);
  loaded->mainView_ = root;

  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    const std::string name = widget->objectName().toStdString();
    const bool isOutlet = widget->property("outlet").toBool();
    const std::string action = widget->property("action").toString().toStdString();
    if (!isOutlet && action.empty()) continue;

    std::unique_ptr<NSObject> control;
    NSObject* bound = nullptr;
    if (isOutlet) {
      auto outlet = ownerClass.outlets.find(name);
      if (outlet == ownerClass.outlets.end()) {
        *error = where + "outlet " + name + " is not an outlet of " + ownerClass.name;
        return nullptr;
      }
      if (outlet->second.kind == OutletKind::CustomView) {
        bound = CustomViewOf(widget);
        if (!bound) {
          *error = where + name + " is not a custom view";
          return nullptr;
        }
      } else {
        control = WrapWidget(widget, outlet->second.kind, error);
        if (!control) {
          *error = where + *error;
          return nullptr;
        }
        bound = control.get();
      }
      outlet->second.set(owner, bound);
    }
    if (!action.empty()) {
      auto method = ownerClass.actions.find(action);
      if (method == ownerClass.actions.end()) {
        *error = where + "action " + action + " of " + name + " is not a method of " + ownerClass.name;
        return nullptr;
      }
      if (!bound) {
        OutletKind kind;
        if (!GuessKind(widget, &kind)) {
          *error = where + name + " cannot send an action";
          return nullptr;
        }
        control = WrapWidget(widget, kind, error);
        if (!control) {
          *error = where + *error;
          return nullptr;
        }
        bound = control.get();
      }
      auto* sender = dynamic_cast<NSControl*>(bound);
      if (!sender) {
        *error = where + name + " cannot send an action";
        return nullptr;
      }
      sender->setAction([owner, call = method->second](NSControl* from) { call(owner, from); });
    }
    if (control) loaded->controls_.emplace_back(name, std::move(control));
  }
  return loaded;
}

}  // namespace platform::qt
