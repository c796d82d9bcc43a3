#pragma once

#include <string>

namespace reflection {
class JsonErrors;
}

// Turns the errors of a JSON read into statements, in key order, each "context: key: message":
// an unknown key is a logged Warning breadcrumb and no error; any other error is a logged Error
// breadcrumb while `errorBreadcrumbBudget` lasts and a plain Error record after that. When an
// error was seen, a report-only "Failed json parsing" follows and the result is false.
// `context` names the file or request that was read.
bool reportDeserializationErrors(const reflection::JsonErrors& errors,
                                 const std::string& context,
                                 unsigned errorBreadcrumbBudget = 16);
