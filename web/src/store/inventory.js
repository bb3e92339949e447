import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { eventApi } from '../api/events.js'
import { errorText } from '../api/errorText.js'
import { formatDateTime, translate } from '../i18n/index.js'
import { useSettingsStore } from './settings.js'
import { subscribe } from './subscribe.js'

const AGENT_CORE = 'agent-core'

function logError(key, reason) {
  console.error(translate(key), reason)
}

function idOf(plugin) {
  return plugin?.manifest?.id
}

// The installed plugins: scans, update checks, updates and the per-plugin
// actions. Overlapping scans and checks are not serialised: the reply that
// arrives last wins.
export const useInventoryStore = defineStore('inventory', () => {
  const plugins = ref([])
  const isScanning = ref(false)
  const isCheckingUpdates = ref(false)
  const updatingPlugins = ref(new Set())
  const updateProgressMap = ref(new Map())
  const lastScanTime = ref('')
  const errorMessage = ref('')

  // The agent core is listed but neither counted nor offered for update.
  const regularPlugins = computed(() => plugins.value.filter((p) => p.manifest?.type !== AGENT_CORE))
  const updatablePlugins = computed(() => regularPlugins.value.filter((p) => p.update_available))

  // A scan may make the scanned folder the configured plugin directory on the
  // native side, so the settings are read again after every successful scan
  // to keep the page's copy (the header's folder, later saves) current.
  async function runScan(call, fallbackKey) {
    isScanning.value = true
    errorMessage.value = ''
    try {
      const list = await call()
      plugins.value = list
      lastScanTime.value = formatDateTime()
      await useSettingsStore().loadConfig()
      return list
    } catch (e) {
      errorMessage.value = errorText(e, translate(fallbackKey))
      throw e
    } finally {
      isScanning.value = false
    }
  }

  function scanPlugins(directory) {
    return runScan(() => commandApi.scanPlugins(directory), 'error.scan')
  }

  function autoScanPlugins() {
    return runScan(() => commandApi.autoScanPlugins(), 'error.autoScan')
  }

  async function checkAllUpdates() {
    isCheckingUpdates.value = true
    errorMessage.value = ''
    try {
      const list = await commandApi.checkUpdates()
      plugins.value = list
      return list
    } catch (e) {
      errorMessage.value = errorText(e, translate('error.checkUpdates'))
      throw e
    } finally {
      isCheckingUpdates.value = false
    }
  }

  async function checkSingleUpdate(id) {
    try {
      const record = await commandApi.checkSingleUpdate(id)
      const index = plugins.value.findIndex((p) => idOf(p) === id)
      if (index >= 0) plugins.value.splice(index, 1, record)
      return record
    } catch (e) {
      logError('error.checkSingle', e)
      throw e
    }
  }

  // One update at a time per plugin: a second start while the first runs is
  // dropped without sending anything.
  async function updatePlugin(id, force = false) {
    if (updatingPlugins.value.has(id)) return undefined
    updatingPlugins.value.add(id)
    updateProgressMap.value.set(id, {
      plugin_id: id,
      phase: 'starting',
      percent: 0,
      message: translate('update.confirmBtn') + '...',
    })
    try {
      const version = await commandApi.updatePlugin(id, force)
      const record = plugins.value.find((p) => idOf(p) === id)
      if (record) {
        record.manifest.current_version = version
        record.update_available = false
        record.latest_version = version
      }
      return version
    } catch (e) {
      logError('error.updatePlugin', e)
      throw e
    } finally {
      updatingPlugins.value.delete(id)
      updateProgressMap.value.delete(id)
    }
  }

  async function uninstallPlugin(id) {
    try {
      await commandApi.uninstallPlugin(id)
      plugins.value = plugins.value.filter((p) => idOf(p) !== id)
    } catch (e) {
      logError('error.uninstall', e)
      throw e
    }
  }

  async function setPluginEnabled(id, enabled) {
    try {
      await commandApi.setPluginEnabled(id, enabled)
      const record = plugins.value.find((p) => idOf(p) === id)
      if (record) record.manifest.enabled = enabled
    } catch (e) {
      logError('error.setEnabled', e)
      throw e
    }
  }

  async function openPluginFolder(id) {
    try {
      await commandApi.openPluginFolder(id)
    } catch (e) {
      logError('error.openFolder', e)
      throw e
    }
  }

  function getUpdateProgress(id) {
    return updateProgressMap.value.get(id)
  }

  function isUpdating(id) {
    return updatingPlugins.value.has(id)
  }

  // Progress is kept for any plugin id, also one whose update this page did
  // not start. A start-up retried after a failure subscribes once.
  let subscribed = false

  function watchProgress() {
    if (subscribed) return
    subscribed = true
    subscribe(eventApi.onUpdateProgress, (payload) => {
      if (payload && payload.plugin_id !== undefined) updateProgressMap.value.set(payload.plugin_id, payload)
    })
  }

  return {
    plugins,
    isScanning,
    isCheckingUpdates,
    updatingPlugins,
    updateProgressMap,
    lastScanTime,
    errorMessage,
    regularPlugins,
    updatablePlugins,
    scanPlugins,
    autoScanPlugins,
    checkAllUpdates,
    checkSingleUpdate,
    updatePlugin,
    uninstallPlugin,
    setPluginEnabled,
    openPluginFolder,
    getUpdateProgress,
    isUpdating,
    watchProgress,
  }
})
