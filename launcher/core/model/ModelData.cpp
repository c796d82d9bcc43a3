/*
 * Turns an exception caught during a notification pass into a log entry, rethrowing it to learn
 * its type; the pointer must not be null.
 */
#include "launcher/core/model/ModelData.h"

#include <exception>

#include "common/src/logging/LogStatements.h"

namespace model::detail {

void reportListenerFailure(const std::exception_ptr& failure) noexcept {
  // Under noexcept, an exception escaping from logging would terminate the process.
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      QUILL_LOG_BREADCRUMB(Error, modeldata) << "Model listener failed: " << error.what();
    } catch (...) {
      QUILL_LOG_BREADCRUMB(Error, modeldata) << "Model listener failed";
    }
  } catch (...) {
    // Logging itself failed; nothing is left to tell.
  }
}

}  // namespace model::detail
