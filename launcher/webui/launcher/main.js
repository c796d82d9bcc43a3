// Shared start of the launcher's pages: fill in what the page shows, then tell the launcher
// that the page is ready for its models (only after the listeners exist).
document.getElementById("origin")?.replaceChildren(document.createTextNode(location.origin));

if (globalThis.RODedurova) {
  RODedurova.rendererReady();
} else {
  console.error("The launcher bridge is missing from this page.");
}
