#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/launcher/cef_ui/PageScript.h"

// axe-core (installed by scripts/install-deps.sh --test-tools; the test target names it as
// QUILL_AXE_SCRIPT) in the page of a view.

// Loads it into the page; a failure of the test when the script is missing or does not load.
inline bool loadAxe(browser::WebViewBrowser& view) {
  std::ifstream file(QUILL_AXE_SCRIPT);
  const std::string axe{std::istreambuf_iterator<char>(file), {}};
  if (axe.empty()) {
    ADD_FAILURE() << QUILL_AXE_SCRIPT << " is missing: run scripts/install-deps.sh --test-tools";
    return false;
  }
  view.runScriptForTesting(axe);
  if (!runUntil([&] { return evaluateInPage(view, "return typeof axe === 'object';").asBool(); })) {
    ADD_FAILURE() << "axe-core did not load in the page";
    return false;
  }
  return true;
}

// The violations of WCAG level A and AA under `root` (a script expression) once two frames have
// drawn, one text per rule with the nodes it names.
inline Json::Value axeViolations(browser::WebViewBrowser& view,
                                 const std::string& root = "document") {
  return evaluateInPage(
      view,
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const result = await axe.run(" + root + ", {runOnly: {type: 'tag',"
      " values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}});"
      "return result.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' '))"
      ".join(', '));");
}
