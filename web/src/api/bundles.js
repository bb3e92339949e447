import { hasShellBridge, invoke, listen } from './bridge.js'
import { MAKER_WEBSITE } from './endpoints.js'
import { translate } from '../i18n/index.js'

const shellBundleApi = {
  listBundles: () => invoke('list_bundles'),
  previewBundle: (id) => invoke('preview_bundle', { id }),
  installBundle: (id) => invoke('install_bundle', { id }),
  cancelInstall: (taskId) => invoke('cancel_bundle_install', { taskId }),
  onBundleProgress: (callback) => listen('bundle_progress', (e) => callback(e.payload)),
}

// In a plain browser the bundle list still comes from the maker's website so
// the tab can be looked at; prechecks and installs need the program.
const previewBundleApi = {
  async listBundles() {
    try {
      const response = await fetch(`${MAKER_WEBSITE}/api/bundles`)
      if (!response.ok) return []
      const body = await response.json()
      return Array.isArray(body?.bundles) ? body.bundles : []
    } catch {
      return []
    }
  },
  previewBundle: async () => {
    throw new Error(translate('bundle.previewRefused'))
  },
  installBundle: async () => {
    throw new Error(translate('bundle.installRefused'))
  },
  cancelInstall: async () => false,
  onBundleProgress: async () => () => {},
}

function current() {
  return hasShellBridge() ? shellBundleApi : previewBundleApi
}

export const bundleApi = {
  listBundles: () => current().listBundles(),
  previewBundle: (id) => current().previewBundle(id),
  installBundle: (id) => current().installBundle(id),
  cancelInstall: (taskId) => current().cancelInstall(taskId),
  onBundleProgress: (callback) => current().onBundleProgress(callback),
}
