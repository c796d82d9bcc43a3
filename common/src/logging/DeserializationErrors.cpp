/*
 * Separates tolerated unknown keys from real JSON errors and limits how many errors become
 * breadcrumbs.
 */
#include "common/src/logging/DeserializationErrors.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonErrors.h"

bool reportDeserializationErrors(const reflection::JsonErrors& errors,
                                 const std::string& context,
                                 unsigned errorBreadcrumbBudget) {
  if (!errors.hasErrors())
    return true;
  bool errorSeen = false;
  for (const auto& [key, message] : errors.errors()) {
    const std::string text = context + ": " + key + ": " + message;
    if (message == "Unknown key") {
      QUILL_LOG_BREADCRUMB(Warning, parsing) << text;
    } else if (errorBreadcrumbBudget > 0) {
      QUILL_LOG_BREADCRUMB(Error, parsing) << text;
      // Warnings spend nothing: with a budget of 1, a second error gets only a record.
      --errorBreadcrumbBudget;
      errorSeen = true;
    } else {
      QUILL_LOG(Error) << text;
      errorSeen = true;
    }
  }
  if (!errorSeen)
    return true;
  // Comes after the loop, so the breadcrumbs are already recorded when the event is captured.
  QUILL_REPORT(Error) << "Failed json parsing";
  return false;
}
