/*
 * Records an overlay's drawing calls as FrameOps and replays them with cairo. RecordingContext
 * appends one op per call to frame_, hands the frame to its target at Flush and keeps it as last_.
 * When drawing goes on after a Flush, the next frame starts with ops that rebuild matrix, path,
 * alpha and colour; these come from replaying last_ without painting on a 1x1 scratch surface.
 * Frame vectors return to a per-thread pool, so each new context reuses one's capacity. SameFrame
 * lets a target skip a frame that is byte-equal to the last.
 */
#include "platform/x11/X11Graphics.h"

#include <cmath>
#include <cstring>

namespace platform::x11 {

namespace {

double Clamp01(double v) {
  // Negatives and NaN both fail v > 0, so -0.5 and NaN give 0, 1.7 gives 1 and 0.3 stays.
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

template <class... F>
bool Finite(F... values) {
  // The fold stops at the first non-finite value.
  return (std::isfinite(values) && ...);
}

// Sets the first values of an op, the rest stay 0.
template <class... F>
void Set(FrameOp& op, F... values) {
  // The comma fold runs left to right, so Set(op, a, b) writes a to v[0] and b to v[1]; each float
  // widens to double.
  int i = 0;
  ((op.v[i++] = values), ...);
}

// Frame buffers handed from one context to the next: the agent draws one
// frame per pointer report, each in a new context.
thread_local std::vector<Frame> spareFrames;

Frame TakeFrame() {
  if (spareFrames.empty()) {
    Frame f;
    // A fresh buffer reserves 32 ops; most frames fit without growing.
    f.reserve(32);
    return f;
  }
  Frame f = std::move(spareFrames.back());
  spareFrames.pop_back();
  return f;
}

void GiveBack(Frame& f) {
  // The pool keeps at most 4 buffers and refuses ones above 1024 ops, so one large frame does not
  // keep its memory. A moved-from vector with no capacity is not worth keeping.
  if (f.capacity() == 0 || f.capacity() > 1024 || spareFrames.size() >= 4) return;
  f.clear();
  spareFrames.push_back(std::move(f));
}

class RecordingContext final : public GraphicsContext {
 public:
  explicit RecordingContext(std::weak_ptr<FrameTarget> target) : target_(std::move(target)), frame_(TakeFrame()) {}
  ~RecordingContext() override {
    // Both buffers go back, so a context that flushed often still returns its second vector.
    GiveBack(frame_);
    GiveBack(last_);
  }

  void SetAlpha(float alpha) override { Set(Push(FrameOp::kSetAlpha), alpha); }
  void ClearRect(const CGRect& r) override {
    // A rect with a non-finite field is dropped without recording anything.
    if (Finite(r.left, r.top, r.width, r.height)) Set(Push(FrameOp::kClearRect), r.left, r.top, r.width, r.height);
  }
  void TranslateCTM(float tx, float ty) override { Set(Push(FrameOp::kTranslate), tx, ty); }
  void RotateCTM(float angle) override { Set(Push(FrameOp::kRotate), angle); }
  void SetRGBFillColor(float red, float green, float blue, float alpha) override {
    Set(Push(FrameOp::kSetFillColor), red, green, blue, alpha);
  }
  void AddArc(float x, float y, float radius, float startAngle, float endAngle, bool clockwise) override {
    // Cairo's arc code may loop for a very long time on non-finite angles.
    if (!Finite(x, y, radius, startAngle, endAngle)) return;
    // Push may run Continue first, so the arc lands after the carried-over state ops.
    FrameOp& op = Push(FrameOp::kAddArc);
    op.clockwise = clockwise;
    Set(op, x, y, radius, startAngle, endAngle);
  }
  void AddRect(const CGRect& r) override {
    if (Finite(r.left, r.top, r.width, r.height)) Set(Push(FrameOp::kAddRect), r.left, r.top, r.width, r.height);
  }
  void FillPath() override { Push(FrameOp::kFillPath); }
  void EOFillPath() override { Push(FrameOp::kEOFillPath); }

  void Flush() override {
    // Continue runs even for a frame with no calls, so each presented frame rebuilds the state on
    // its own. last_ holds only one frame, and Continue can only read state back from it.
    Continue();
    if (auto target = target_.lock()) target->Present(frame_);
    // The presented frame becomes last_; the old last_ buffer is cleared and reused, and clearing
    // continued_ makes the next op run Continue.
    last_.swap(frame_);
    frame_.clear();
    continued_ = false;
  }

 private:
  FrameOp& Push(FrameOp::Kind kind) {
    Continue();
    FrameOp& op = frame_.emplace_back();
    op.kind = kind;
    return op;
  }

  // Drawing on after a Flush: the next frame starts from the state the last
  // one left (matrix, path, alpha, colour). Worked out only when needed, as
  // most contexts draw a single frame.
  void Continue() {
    // continued_ starts true, so a context's first frame carries nothing over.
    if (continued_) return;
    continued_ = true;
    // With paint false, ReplayFrame only moves matrix, path and colour, so a 1x1 A8 surface is
    // enough.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    FillState st;
    ReplayFrame(cr, last_, false, &st);
    FrameOp op;
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
      cairo_matrix_t m;
      cairo_get_matrix(cr, &m);
      // Under the identity matrix the copied path comes back in device space. It is pushed before
      // the kSetMatrix op, because ReplayFrame starts in device space.
      cairo_identity_matrix(cr);
      cairo_path_t* path = cairo_copy_path(cr);
      // If the path cannot be copied it is left out, but the matrix still goes into the frame.
      if (path->status == CAIRO_STATUS_SUCCESS) {
        // Each element spans header.length entries, one header plus its points, so stepping by it
        // skips the points: 2 for a move, 4 for a curve.
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
          const cairo_path_data_t* d = &path->data[i];
          op = FrameOp();
          switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
            case CAIRO_PATH_LINE_TO:
              op.kind = d->header.type == CAIRO_PATH_MOVE_TO ? FrameOp::kMoveTo : FrameOp::kLineTo;
              op.v[0] = d[1].point.x;
              op.v[1] = d[1].point.y;
              break;
            case CAIRO_PATH_CURVE_TO:
              op.kind = FrameOp::kCurveTo;
              for (int k = 0; k < 3; ++k) {
                op.v[2 * k] = d[1 + k].point.x;
                op.v[2 * k + 1] = d[1 + k].point.y;
              }
              break;
            case CAIRO_PATH_CLOSE_PATH:
              op.kind = FrameOp::kClosePath;
              break;
          }
          frame_.push_back(op);
        }
      }
      cairo_path_destroy(path);
      op = FrameOp();
      op.kind = FrameOp::kSetMatrix;
      double mv[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
      std::copy(mv, mv + 6, op.v);
    } else {
      // A broken matrix stays broken, as it would have in this context.
      op.kind = FrameOp::kSetMatrix;
      std::fill(op.v, op.v + 6, NAN);
    }
    frame_.push_back(op);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    op = FrameOp();
    // One op is reused: kind and the first values are overwritten, and the unset values are 0.
    op.kind = FrameOp::kSetAlpha;
    op.v[0] = st.alpha;
    frame_.push_back(op);
    op.kind = FrameOp::kSetFillColor;
    op.v[0] = st.red;
    op.v[1] = st.green;
    op.v[2] = st.blue;
    op.v[3] = st.fillAlpha;
    frame_.push_back(op);
  }

  std::weak_ptr<FrameTarget> target_;
  Frame frame_, last_;
  bool continued_ = true;
};

}  // namespace

bool SameFrame(const Frame& a, const Frame& b) {
  // memcmp relies on FrameOp having no padding; the empty check avoids passing data() of an empty
  // vector.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(FrameOp)) == 0);
}

void ReplayFrame(cairo_t* cr, const Frame& frame, bool paint, FillState* st) {
  for (const FrameOp& op : frame) {
    const double* v = op.v;
    switch (op.kind) {
      case FrameOp::kSetAlpha:
        st->alpha = Clamp01(v[0]);
        break;
      case FrameOp::kClearRect: {
        // Clearing leaves the path being built alone, as in Quartz.
        cairo_path_t* saved = cairo_has_current_point(cr) ? cairo_copy_path(cr) : nullptr;
        cairo_new_path(cr);
        if (paint) {
          cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
          // CLEAR makes the rect fully transparent; OVER is restored for later fills.
          cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
          cairo_fill(cr);
          cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        if (saved) {
          if (saved->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, saved);
          cairo_path_destroy(saved);
        }
        break;
      }
      case FrameOp::kTranslate:
        cairo_translate(cr, v[0], v[1]);
        break;
      case FrameOp::kRotate:
        // Callers are y-up (+a turns counter-clockwise on screen); in cairo's y-down space +a turns clockwise.
        cairo_rotate(cr, -v[0]);
        break;
      case FrameOp::kSetFillColor:
        st->red = Clamp01(v[0]);
        st->green = Clamp01(v[1]);
        st->blue = Clamp01(v[2]);
        st->fillAlpha = Clamp01(v[3]);
        break;
      case FrameOp::kAddArc:
        // Quartz's clockwise runs the angle downwards: from 2π to 0 that is
        // one full turn, which cairo_arc would turn into an empty arc.
        if (op.clockwise)
          cairo_arc_negative(cr, v[0], v[1], v[2], v[3], v[4]);
        else
          cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]);
        break;
      case FrameOp::kAddRect:
        cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
        break;
      case FrameOp::kFillPath:
      case FrameOp::kEOFillPath:
        if (paint) {
          cairo_set_fill_rule(cr, op.kind == FrameOp::kFillPath ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
          // The source alpha is the fill alpha times the global one: 0.5 and 0.4 give 0.2.
          cairo_set_source_rgba(cr, st->red, st->green, st->blue, st->fillAlpha * st->alpha);
          cairo_fill(cr);
        } else {
          // Without painting, a fill still ends the path, as cairo_fill would.
          cairo_new_path(cr);
        }
        break;
      case FrameOp::kSetMatrix: {
        cairo_matrix_t m;
        // The values come in the order xx, yx, xy, yy, x0, y0, the order Continue writes them.
        cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
        cairo_set_matrix(cr, &m);
        break;
      }
      case FrameOp::kMoveTo:
        cairo_move_to(cr, v[0], v[1]);
        break;
      case FrameOp::kLineTo:
        cairo_line_to(cr, v[0], v[1]);
        break;
      case FrameOp::kCurveTo:
        cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case FrameOp::kClosePath:
        cairo_close_path(cr);
        break;
    }
  }
}

std::unique_ptr<GraphicsContext> MakeRecordingContext(std::weak_ptr<FrameTarget> target) {
  // The context holds only a weak reference, so it does not keep the target alive.
  return std::make_unique<RecordingContext>(std::move(target));
}

}  // namespace platform::x11
