// The kit's controls over Qt widgets. A wrapper sends its control's action
// only for a change that did not come from its own setters, so a change by
// mouse, keyboard or an assistive technology acts and a load does not.
#pragma once

#include <memory>
#include <string>

#include "platform/kit/Controls.h"

class QWidget;

namespace platform::qt {

// Wraps a widget as an outlet of the given kind; null (and *error set) when the
// widget cannot be one.
std::unique_ptr<NSObject> WrapWidget(QWidget* widget, OutletKind kind, std::string* error);
// The kind a control with an action but no outlet is wrapped as, from its widget.
bool GuessKind(QWidget* widget, OutletKind* kind);

// A widget that shows a kit view drawing itself.
QWidget* MakeCustomViewWidget(std::unique_ptr<NSCustomView> view, QWidget* parent);
NSCustomView* CustomViewOf(QWidget* widget);  // null for other widgets

}  // namespace platform::qt
