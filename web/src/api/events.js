import { listen } from './bridge.js'
import { noSubscription, withShell } from './shellGuard.js'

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
  onUpdateProgress: guardedListener('update_progress'),
  onAutoUpdateCheck: guardedListener('auto_update_check'),
  onAutoUpdateProgress: guardedListener('auto_update_progress'),
  onAutoUpdateDone: guardedListener('auto_update_done'),
  onCatalogStatus: guardedListener('catalog_status'),
  onInstallProgress: guardedListener('install_progress'),
}
