#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "common/src/reflection/Registration.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/controller/BaseController.h"
#include "launcher/core/controller/MethodResult.h"

// Registration of member functions as controller methods. A registration makes sure the
// parameter and result structs are fully described, then enters a record whose invoker holds
// only a weak pointer to the owner: the table never keeps an owner alive, and a call after the
// owner is gone answers EMPTY_CONTROLLER "Empty Controller".
//
// A member takes nothing or a const reference to its parameter struct P, and returns a
// MethodResult<R> (synchronous) or a future of one (asynchronous; the invoker waits for it, so
// such methods always run on a worker, and their record says they wait). R is a result struct
// or void.
namespace controller {

namespace detail {

template <class Answer>
struct AnswerTraits;
template <class R>
struct AnswerTraits<MethodResult<R>> {
  using Result = R;
  static constexpr bool asynchronous = false;
};
template <class R>
struct AnswerTraits<std::future<MethodResult<R>>> {
  using Result = R;
  static constexpr bool asynchronous = true;
};

template <class Member>
struct MemberTraits;
template <class Owner, class Answer>
struct MemberTraits<Answer (Owner::*)()> {
  using Parameter = void;
  using Result = typename AnswerTraits<Answer>::Result;
  static constexpr bool asynchronous = AnswerTraits<Answer>::asynchronous;
};
template <class Owner, class Answer, class P>
struct MemberTraits<Answer (Owner::*)(const P&)> {
  using Parameter = P;
  using Result = typename AnswerTraits<Answer>::Result;
  static constexpr bool asynchronous = AnswerTraits<Answer>::asynchronous;
};

// The description of a parameter or result side, registered with its whole field table.
template <class T>
const reflection::TypeInfo* describedType() {
  if constexpr (!std::is_void_v<T>)
    reflection::registerType<T>();
  return &reflection::typeInfo<T>();
}

template <class R>
void deliver(MethodResult<R>&& answer, reflection::ReflectedStruct* result,
             std::optional<MethodError>& error) {
  if (answer.error) {
    error = std::move(answer.error);
    return;
  }
  if constexpr (!std::is_void_v<R>)
    *static_cast<R*>(result) = std::move(*answer.value);
}

// How often a wait for a method's future looks whether it is told to stop.
inline constexpr std::chrono::milliseconds kStopCheckInterval{50};

// Waits until `answer` is ready (true) or `stop` is requested before (false).
template <class T>
bool waitUnlessStopped(const std::future<T>& answer, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    answer.wait();
    return true;
  }
  // A future cannot be woken by a stop, so the wait looks at the token between short waits.
  // A deferred future counts as ready: get() runs it.
  while (answer.wait_for(kStopCheckInterval) == std::future_status::timeout) {
    if (stop.stop_requested())
      return false;
  }
  return true;
}

template <class Owner, class Member>
MethodInvoker makeInvoker(std::weak_ptr<Owner> owner, Member member) {
  using Traits = MemberTraits<Member>;
  using P = typename Traits::Parameter;
  return [owner = std::move(owner), member](const reflection::ReflectedStruct* parameters,
                                            reflection::ReflectedStruct* result,
                                            std::optional<MethodError>& error,
                                            const std::stop_token& stop) {
    const std::shared_ptr<Owner> self = owner.lock();
    if (!self) {
      error = MethodError(MethodErrorCodes::EMPTY_CONTROLLER, "Empty Controller");
      return;
    }
    auto answer = [&] {
      if constexpr (std::is_void_v<P>)
        return ((*self).*member)();
      else
        return ((*self).*member)(*static_cast<const P*>(parameters));
    }();
    if constexpr (Traits::asynchronous) {
      if (!waitUnlessStopped(answer, stop)) {
        error = MethodError(MethodErrorCodes::SHUTTING_DOWN, "The launcher is shutting down.");
        return;
      }
      deliver(answer.get(), result, error);
    } else {
      deliver(std::move(answer), result, error);
    }
  };
}

}  // namespace detail

// Enters `member` of the object `owner` points to as the method `name`, with an explicit worker
// mark (for the two configuration methods that return at once but hold their worker while they
// wait for version requests).
template <class Owner, class Member>
void registerMethod(bool runOnWorker, std::weak_ptr<Owner> owner, BaseController& table,
                    const std::string& name, Member member) {
  using Traits = detail::MemberTraits<Member>;
  const reflection::TypeInfo* parameterType =
      detail::describedType<typename Traits::Parameter>();
  const reflection::TypeInfo* resultType = detail::describedType<typename Traits::Result>();
  table.registerMethod(name, resultType, parameterType,
                       detail::makeInvoker(std::move(owner), member), runOnWorker,
                       /*live=*/true, Traits::asynchronous);
}

// The same with the worker mark taken from the shape: asynchronous members run on a worker.
template <class Owner, class Member>
void registerMethod(std::weak_ptr<Owner> owner, BaseController& table, const std::string& name,
                    Member member) {
  registerMethod(detail::MemberTraits<Member>::asynchronous, std::move(owner), table, name,
                 member);
}

// Enters a method whose handler belongs to a subsystem that is not part of this build yet: its
// signature is known (so the page can build its wrapper), and every call answers
// OPERATION_FAILED saying that the feature is not available yet.
template <class P, class R>
void registerUnavailableMethod(BaseController& table, const std::string& name,
                               bool runOnWorker) {
  table.registerMethod(
      name, detail::describedType<R>(), detail::describedType<P>(),
      [name](const reflection::ReflectedStruct*, reflection::ReflectedStruct*,
             std::optional<MethodError>& error, const std::stop_token&) {
        error = MethodError(MethodErrorCodes::OPERATION_FAILED,
                            "The method '" + name + "' is not available yet");
      },
      runOnWorker, /*live=*/false);
}

// Base of the object that owns the method table (T is LauncherController::Private, which also
// derives from std::enable_shared_from_this<T> and is always owned by a shared pointer).
template <class T>
class Controller : public BaseController {
 protected:
  // Enters a member of T, bound to a weak pointer to this object.
  template <class Member>
  void registerMethod(const std::string& name, Member member) {
    controller::registerMethod(weakSelf(), *this, name, member);
  }

 private:
  std::weak_ptr<T> weakSelf() { return static_cast<T*>(this)->weak_from_this(); }
};

}  // namespace controller
