import { invoke } from './bridge.js'
import { MAKER_WEBSITE } from './endpoints.js'
import { guardedListener } from './events.js'
import { refusal, withShell } from './shellGuard.js'
import { COMMANDS, EVENTS } from './constants.js'

// In a plain browser the bundle list still comes from the maker's website so
// the tab can be looked at; prechecks and installs need the program.
async function previewBundleList() {
  try {
    const response = await fetch(`${MAKER_WEBSITE}/api/bundles`)
    if (!response.ok) return []
    const body = await response.json()
    return Array.isArray(body?.bundles) ? body.bundles : []
  } catch {
    return []
  }
}

export const bundleApi = {
  listBundles: withShell(() => invoke(COMMANDS.listBundles), previewBundleList),
  previewBundle: withShell((id) => invoke(COMMANDS.previewBundle, { id }), refusal('bundle.previewRefused')),
  installBundle: withShell((id) => invoke(COMMANDS.installBundle, { id }), refusal('bundle.installRefused')),
  cancelInstall: withShell((taskId) => invoke(COMMANDS.cancelBundleInstall, { taskId }), async () => false),
  onBundleProgress: guardedListener(EVENTS.bundleProgress),
}
