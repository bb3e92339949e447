import { listen } from './bridge.js'
import { noSubscription, withShell } from './shellGuard.js'
import { EVENTS } from './constants.js'

// A subscription to `event` whose callback receives the event's payload.
export function payloadListener(event) {
  return (callback) => listen(event, (e) => callback(e.payload))
}

// Subscriptions that are harmless outside the shell: there they resolve to an
// unsubscriber that does nothing and the callback never runs.
export function guardedListener(event) {
  return withShell(payloadListener(event), noSubscription)
}

export const eventApi = {
  onUpdateProgress: guardedListener(EVENTS.updateProgress),
  onAutoUpdateCheck: guardedListener(EVENTS.autoUpdateCheck),
  onAutoUpdateProgress: guardedListener(EVENTS.autoUpdateProgress),
  onAutoUpdateDone: guardedListener(EVENTS.autoUpdateDone),
  onCatalogStatus: guardedListener(EVENTS.catalogStatus),
  onInstallProgress: guardedListener(EVENTS.installProgress),
  onNpmTakenPlugins: guardedListener(EVENTS.npmTakenPlugins),
  onNpmUndoKept: guardedListener(EVENTS.npmUndoKept),
}
