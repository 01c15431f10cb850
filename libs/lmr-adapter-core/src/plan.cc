#include "lumaret/adapter/plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text_walk.h"

namespace lumaret::adapter {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 14 needs the guide spelled out

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The wait for the application to acknowledge a replacement is never zero and never long enough to hold
// typing up, whatever delays a profile asks for.
constexpr std::uint32_t MIN_ACK_WAIT_MS = 3;
constexpr std::uint32_t MAX_ACK_WAIT_MS = 60;

std::uint32_t ack_wait_ms(const engine::AppProfile& profile, std::uint32_t delete_chars) {
  if (!profile.wait_ack) return MIN_ACK_WAIT_MS;
  const std::uint64_t per_chars_ms = std::min<std::uint64_t>(
      std::uint64_t{profile.delay_per_char_ms} * std::uint64_t{delete_chars}, U32_MAX);
  const std::uint64_t total_ms = std::min<std::uint64_t>(profile.backspace_delay_ms + per_chars_ms, U32_MAX);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(total_ms, MIN_ACK_WAIT_MS, MAX_ACK_WAIT_MS));
}

DeliveryPlan fallback(std::string_view reason) {
  return {.kind = PlanKind::Fallback, .reason = reason};
}

DeliveryPlan plan_replace(const Replace& action, const PlanContext& context,
                          const engine::AppProfile& profile) {
  // What the deletion is measured on: the frontend's belief first, else whatever the application shows.
  std::string_view base;
  if (!context.expected.empty()) {
    base = context.expected;
  } else if (context.surrounding) {
    base = utf16_prefix(context.surrounding->text, context.surrounding->cursor_units).value_or("");
  }

  const std::optional<std::string_view> tail = char_suffix(base, action.delete_chars);
  if (!tail) return fallback("replace-suffix-out-of-range");
  const std::uint32_t units = utf16_length(*tail);
  if (units == 0) {
    return {.kind = PlanKind::Commit,
            .text = action.text,
            .reason = "replace-no-delete",
            .forward = action.forward};
  }

  DeliveryPlan plan{.kind = PlanKind::Replace, .delete_units = units, .forward = action.forward};
  if (context.trusted) {
    // The tail was cut on a character boundary, so this cut agrees with it; should the two ever disagree,
    // nothing is deleted.
    const std::optional<std::string_view> trusted_tail = utf16_suffix(base, units);
    if (!trusted_tail) return fallback("replace-unverified-suffix");
    plan.reason = "replace-trusted-direct";
    plan.delete_chars = core::count_chars(*trusted_tail);
  } else {
    if (!context.surrounding) return fallback("replace-no-surrounding");
    // The check's own result would copy the deleted text; the plan needs only its length.
    const std::optional<std::string_view> verified =
        detail::replaceable_tail(context.expected, units, *context.surrounding);
    if (!verified) return fallback("replace-surrounding-mismatch");
    plan.reason = "replace-verified";
    plan.delete_chars = core::count_chars(*verified);
  }
  plan.text = action.text;
  plan.ack_wait_ms = ack_wait_ms(profile, plan.delete_chars);
  return plan;
}

// A combining mark belongs to the character before it: a change never starts between the two, so that no
// mark is committed or deleted apart from its letter.
bool is_combining_mark(char32_t c) {
  return c >= 0x0300 && c <= 0x036F;
}

// Bytes of the longest common beginning of the two texts, by whole characters and never ending before a
// combining mark of either.
std::size_t common_start(std::string_view a, std::string_view b) {
  std::size_t at = 0;
  std::size_t keep = 0;
  while (at < a.size() && at < b.size()) {
    const std::size_t a_end = core::next_boundary(a, at);
    const std::size_t b_end = core::next_boundary(b, at);
    if (a_end != b_end || a.substr(at, a_end - at) != b.substr(at, b_end - at)) break;
    at = a_end;
    const bool mark_follows = (at < a.size() && is_combining_mark(detail::decode(a, at).value)) ||
                              (at < b.size() && is_combining_mark(detail::decode(b, at).value));
    if (!mark_follows) keep = at;
  }
  return keep;
}

// Replace mode: the word shown or ended is `text`; what of it stands in the application is `committed`.
DeliveryPlan plan_committed(std::string_view text, bool forward, const PlanContext& context,
                            const engine::AppProfile& profile) {
  const std::string_view committed = *context.committed;
  const std::size_t keep = common_start(committed, text);
  const std::string_view old_end = committed.substr(keep);
  const std::string_view new_end = text.substr(keep);
  if (old_end.empty()) {
    return {
        .kind = PlanKind::Commit, .text = std::string(new_end), .reason = "word-grows", .forward = forward};
  }
  // Only our own word, as committed, may be deleted, and only when the application's text shows it right
  // before the cursor with nothing selected and no word going on after the cursor.
  if (!context.surrounding) return fallback("word-no-surrounding");
  if (!detail::replaceable_tail(committed, utf16_length(committed), *context.surrounding))
    return fallback("word-surrounding-mismatch");
  DeliveryPlan plan{.kind = PlanKind::Replace,
                    .text = std::string(new_end),
                    .reason = "word-verified",
                    .delete_units = utf16_length(old_end),
                    .delete_chars = core::count_chars(old_end),
                    .forward = forward};
  plan.ack_wait_ms = ack_wait_ms(profile, plan.delete_chars);
  return plan;
}

}  // namespace

bool only_adds_to(std::string_view committed, std::string_view text) {
  return common_start(committed, text) == committed.size();
}

DeliveryPlan plan_action(const AdapterAction& action, const PlanContext& context,
                         const engine::AppProfile& profile) {
  if (engine::is_disabled(context.field_kind)) {
    return {.kind = PlanKind::Pass, .reason = "field-disabled"};
  }
  if (context.committed) {
    if (const auto* p = std::get_if<Preedit>(&action))
      return plan_committed(p->text, false, context, profile);
    if (const auto* c = std::get_if<Commit>(&action))
      return plan_committed(c->text, c->forward, context, profile);
  }
  return std::visit(
      Overload{
          [](const Pass&) -> DeliveryPlan { return {.kind = PlanKind::Pass, .reason = "engine-pass"}; },
          [](const Preedit& a) -> DeliveryPlan {
            return {.kind = PlanKind::Preedit,
                    .text = a.text,
                    .reason = "preedit",
                    .cursor_units = a.cursor_units};
          },
          [](const Commit& a) -> DeliveryPlan {
            return {.kind = PlanKind::Commit, .text = a.text, .reason = "commit", .forward = a.forward};
          },
          [&](const Replace& a) { return plan_replace(a, context, profile); },
      },
      action);
}

}  // namespace lumaret::adapter
