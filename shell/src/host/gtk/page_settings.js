// @ts-check
// Hands the page the launch's public settings, frozen, before any page script runs, so
// each launch may reach its own service addresses. The shell calls this function with
// its values (page_bridge.cpp).
(/** @param {{ origin: string, settings: object }} shell */ (shell) => {
  if (location.origin !== shell.origin || Object.prototype.hasOwnProperty.call(window, '__quorvantSettings')) return;
  Object.defineProperty(window, '__quorvantSettings', {
    value: Object.freeze(shell.settings), writable: false, configurable: false, enumerable: false,
  });
})
