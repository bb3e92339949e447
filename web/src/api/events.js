import { hasShellBridge, listen } from './bridge.js'

const nothing = () => {}

// Subscriptions that are harmless outside the shell: there they resolve to an
// unsubscriber that does nothing and the callback never runs.
function guarded(event) {
  return async (callback) => {
    if (!hasShellBridge()) return nothing
    return listen(event, (e) => callback(e.payload))
  }
}

export const eventApi = {
  onUpdateProgress: guarded('update_progress'),
  onAutoUpdateCheck: guarded('auto_update_check'),
  onAutoUpdateProgress: guarded('auto_update_progress'),
  onAutoUpdateDone: guarded('auto_update_done'),
  onCatalogStatus: guarded('catalog_status'),
  onInstallProgress: guarded('install_progress'),
}
