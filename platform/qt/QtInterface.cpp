#include "platform/qt/QtInterface.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUiLoader>
#include <QWidget>
#include <QXmlStreamReader>
#include <set>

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

// Real forms nest a dozen levels and weigh tens of kilobytes; the loader
// recurses once per level and reads the whole file into memory.
constexpr int kMaxNesting = 256;
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

bool IsImageReference(QStringView element) {
  return element == u"pixmap" || element == u"iconset" || element.startsWith(u"normal") ||
         element.startsWith(u"disabled") || element.startsWith(u"active") || element.startsWith(u"selected");
}

// What the loader cannot survive or would wait on for ever, found before it
// runs: nesting too deep for its recursion, and images that are no regular
// files (a FIFO blocks the read). Missing images only warn, as Designer's do.
std::string CheckBeforeLoading(const QByteArray& bytes, const QDir& resources) {
  QXmlStreamReader xml(bytes);
  int depth = 0;
  QStringList open;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        if (++depth > kMaxNesting) return "nests deeper than " + std::to_string(kMaxNesting) + " levels";
        open.append(xml.name().toString());
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        open.removeLast();
        break;
      case QXmlStreamReader::Characters: {
        if (open.isEmpty() || !IsImageReference(open.last())) break;
        const QString ref = xml.text().trimmed().toString();
        if (ref.isEmpty() || ref.startsWith(u':')) break;
        QFileInfo image(resources, ref);
        if (image.exists() && !image.isFile()) return "image " + ref.toStdString() + " is not a regular file";
        break;
      }
      default:
        break;
    }
  }
  return {};  // malformed XML is the loader's to report
}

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
  if (file.size() > kMaxFileSize) {
    *error = where + "is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
    return nullptr;
  }
  QByteArray bytes = file.readAll();
  const QDir resources(QString::fromStdString(resourcesDir));
  if (std::string why = CheckBeforeLoading(bytes, resources); !why.empty()) {
    *error = where + why;
    return nullptr;
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  Loader loader;
  // Our custom views come from the registry; Designer's plugins would only pull
  // in Qt Quick and the network stack at every start.
  loader.clearPluginPaths();
  loader.setWorkingDirectory(resources);
  // The loader also prints what errorString says; the caller reports it once.
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QWidget* root = loader.load(&buffer);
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
  std::set<std::string> boundOutlets;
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
      // A second widget under the name would leave the first one unbound.
      if (!boundOutlets.insert(name).second) {
        *error = where + "outlet " + name + " of " + ownerClass.name + " appears more than once";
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
  // An outlet left out of the file would leave its control silently unbound.
  std::string missing;
  int count = 0;
  for (const auto& [name, outlet] : ownerClass.outlets) {
    if (boundOutlets.count(name)) continue;
    missing += (count++ ? ", " : "") + name;
  }
  if (count) {
    *error = where + (count == 1 ? "outlet " : "outlets ") + missing + " of " + ownerClass.name +
             (count == 1 ? " is" : " are") + " not in the file";
    return nullptr;
  }
  return loaded;
}

}  // namespace platform::qt
