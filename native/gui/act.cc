/*
 * Carries out one named action on the element behind a reference and answers with a single line
 * saying what happened. Whatever later comparisons need, the old value and optionally the window's
 * pixels, is taken before the action runs. A press can fall back to selecting, and typing can fall
 * back to keyboard events. After that the value is read back for the two text actions, or the
 * screen is compared for others when the caller asked for it.
 */
#include "gui/act.h"

#include "core/command_error.h"
#include "gui/apps.h"
#include "gui/ax_text.h"
#include "gui/input.h"
#include "gui/refs.h"

namespace qv::gui {
namespace {

using platform::AxAction;

// Matches the exact lowercase words; anything else gives no action, which gui_act turns into an
// INVALID_ARGUMENT error.
std::optional<AxAction> action_of(std::string_view a) {
  static const std::pair<std::string_view, AxAction> kWords[] = {
      {"press", AxAction::Press},         {"focus", AxAction::Focus},
      {"blur", AxAction::Blur},           {"toggle", AxAction::Toggle},
      {"select", AxAction::Select},       {"expand", AxAction::Expand},
      {"collapse", AxAction::Collapse},   {"show_menu", AxAction::ShowMenu},
      {"increment", AxAction::Increment}, {"decrement", AxAction::Decrement},
      {"scroll_into_view", AxAction::ScrollIntoView}, {"set_value", AxAction::SetValue},
      {"type_text", AxAction::TypeText}};
  for (const auto& [w, act] : kWords) {
    if (w == a) return act;
  }
  return std::nullopt;
}

std::string read_back_text(const ValueCheck& c) {
  switch (c.kind) {
    case ValueCheckKind::Verified: return "; read back ok";
    case ValueCheckKind::Mismatch: return "; read back " + quoted_label(single_line_preview(c.read, 80));
    case ValueCheckKind::Unchanged: return "; value unchanged";
    case ValueCheckKind::Unreadable: return "; read back unavailable";
  }
  return {};
}

}  // namespace

core::Result<std::string> gui_act(GuiEnv& env, const ActArgs& args) {
  auto live = resolve_ref(env, args.ref);
  if (!live) return core::err(live.error());
  const std::string ref = normalise_ref(args.ref);
  const auto rec = env.refs.copy(ref);
  // The text stored with the reference wins over the live element's label. It only names the
  // element in the reply, cut to 40 characters.
  std::optional<std::string> label = rec && rec->text ? rec->text : element_label(*live);
  const std::string shown = single_line_preview(label.value_or(""), 40);
  const std::string& word = args.action;
  const bool read_back = word == "set_value" || word == "type_text";
  // An unset verify counts as no. The record is required because its pid is what finds the window
  // to capture.
  const bool screen_check = args.verify == true && !read_back && word != "focus" && word != "blur" &&
                            word != "scroll_into_view" && rec.has_value();
  std::optional<ScreenRect> region;
  std::optional<std::string> before_pixels;
  if (screen_check) {
    if (auto app = app_by_pid(env, rec->pid, kQuickWait)) {
      region = largest_window_rect(env, *app);
      if (region) before_pixels = capture_screen_quietly(env, *region);
    }
  }
  const bool password = is_password_field(*live);
  // Copied before acting, since verify_value_after_action needs the old value to tell an ignored
  // insert from a changed field.
  const std::optional<std::string> value_before = live->value;
  auto action = action_of(word);
  if (!action) {
    return core::err(core::coded_error(
        core::CommandErrorCode::INVALID_ARGUMENT,
        "unknown action " + word +
            ". Available: press/focus/blur/toggle/select/expand/collapse/show_menu/increment/decrement/"
            "scroll_into_view/set_value/type_text"));
  }
  const std::string value = args.value.value_or("");
  std::string press_note;
  auto done = env.ax.act(*live, *action, value);
  // If selecting works, it replaces the failure and the reply says so. If it fails as well, the
  // original press error is the one reported.
  if (!done && *action == AxAction::Press) {
    if (env.ax.act(*live, AxAction::Select, "")) {
      done = core::ok_status();
      press_note = "; press is not supported on this element, so it was selected instead";
    }
  }
  // A field without an accessibility insert (WebKit's page fields offer no
  // editable-text interface) is typed into as one that ignored the insert.
  const bool keyboard_only = !done && *action == AxAction::TypeText && live->states.editable;
  if (!done && !keyboard_only) {
    return core::err(word + " failed on " + args.ref + ": " + done.error() +
                     ". Nothing changed. The element may not support this action: check its role in the snapshot, or "
                     "use click with the same ref (it clicks the element's centre).");
  }
  std::string read_part;
  if (read_back) {
    // A password field's value is not read back, so no mismatch text can carry its content into
    // the reply.
    if (password) {
      read_part = "; read back unavailable";
    } else {
      // Nothing was inserted without the interface: no need to look.
      ValueCheck check = keyboard_only ? ValueCheck{ValueCheckKind::Unchanged, {}}
                                       : verify_value_after_action(env, value_before, ref, value, word);
      // Only type_text goes on to the keyboard; a set_value that left the value unchanged is just
      // reported.
      if (word == "type_text" && check.kind == ValueCheckKind::Unchanged) {
        // Keyboard events go to whichever application is in front, so typing is tried only when
        // that is the element's own application.
        if (rec && foreground_app_pid(env) == rec->pid) {
          (void)env.ax.act(*live, AxAction::Focus, "");
          env.clock.sleep_for(std::chrono::milliseconds(80));
          if (type_unicode_text(env, value)) {
            // Compared with the same old value as before. If typing fails, check keeps its
            // Unchanged result and the reply says "; value unchanged" without the keyboard note.
            check = verify_value_after_action(env, value_before, ref, value, "type_text");
            read_part = "; typed with keyboard events (the field ignored the accessibility insert)";
          }
          read_part += read_back_text(check);
        } else {
          read_part =
              "; value unchanged (the field ignored the accessibility insert and its app is not in front, so keyboard "
              "typing was not attempted)";
        }
      } else {
        read_part = read_back_text(check);
      }
    }
  }
  std::string screen_part;
  if (region && before_pixels) {
    // Looks at the rectangle captured earlier, even if the window has moved since. A comparison
    // that gives no answer adds nothing to the reply.
    if (auto changed = screen_changed_since(env, *region, *before_pixels)) {
      screen_part = *changed ? "; screen changed" : "; screen unchanged";
    }
  }
  // The reference is repeated as the caller wrote it, for example: press #12 "OK" done; screen
  // changed.
  return word + " " + args.ref + " \"" + shown + "\" done" + press_note + read_part + screen_part;
}

}  // namespace qv::gui
