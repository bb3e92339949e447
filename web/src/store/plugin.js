import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { eventApi } from '../api/events.js'
import { errorText } from '../api/errorText.js'
import { formatDateTime, translate } from '../i18n/index.js'

const AGENT_CORE = 'agent-core'

function logError(key, reason) {
  console.error(translate(key), reason)
}

function idOf(plugin) {
  return plugin?.manifest?.id
}

// The single state store through which the views reach the plugin data.
export const usePluginStore = defineStore('plugin', () => {
  const plugins = ref([])
  const marketPlugins = ref([])
  const config = ref(null)
  const isScanning = ref(false)
  const isCheckingUpdates = ref(false)
  const updatingPlugins = ref(new Set())
  const updateProgressMap = ref(new Map())
  const lastScanTime = ref('')
  const errorMessage = ref('')
  const installingNpm = ref(null)
  const autoUpdateState = ref(null)
  const showAutoUpdateFloat = ref(false)
  const autoUpdateInstallPath = ref(null)
  const catalogStatus = ref(null)

  const regularPlugins = computed(() => plugins.value.filter((p) => p.manifest?.type !== AGENT_CORE))
  const updatablePlugins = computed(() => regularPlugins.value.filter((p) => p.update_available))

  async function fetchMarket() {
    try {
      marketPlugins.value = await commandApi.listCatalogPlugins()
    } catch (e) {
      console.error('拉取插件市场失败:', e)
      marketPlugins.value = []
    }
  }

  async function loadConfig() {
    try {
      config.value = await commandApi.getConfig()
    } catch (e) {
      logError('error.loadConfig', e)
    }
  }

  async function saveConfig(newConfig) {
    try {
      await commandApi.updateConfig(newConfig)
      config.value = newConfig
    } catch (e) {
      logError('error.saveConfig', e)
      throw e
    }
  }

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
      await loadConfig()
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

  function subscribe(start, handler) {
    start(handler).catch((e) => console.error('[ZYQ] event subscription failed:', e))
  }

  // A start-up retried after a failure must not subscribe a second time: every
  // event would then be handled twice.
  let subscribed = false

  function setupEventListeners() {
    if (subscribed) {
      getAutoUpdateState()
      refreshCatalogTrust()
      return
    }
    subscribed = true
    subscribe(eventApi.onUpdateProgress, (payload) => {
      if (payload && payload.plugin_id !== undefined) updateProgressMap.value.set(payload.plugin_id, payload)
    })
    subscribe(eventApi.onAutoUpdateCheck, (payload) => {
      const available = Boolean(payload?.available)
      autoUpdateState.value = {
        available,
        current_version: payload?.current_version ?? '',
        latest_version: payload?.latest_version ?? null,
        download_percent: 0,
        download_phase: 'idle',
        download_message: '',
        is_downloaded: false,
        temp_path: null,
      }
      if (available) showAutoUpdateFloat.value = true
    })
    subscribe(eventApi.onAutoUpdateProgress, (payload) => {
      if (!autoUpdateState.value) return
      autoUpdateState.value = {
        ...autoUpdateState.value,
        download_percent: payload?.percent ?? 0,
        download_phase: payload?.phase ?? 'download',
        download_message: payload?.message ?? '',
      }
    })
    subscribe(eventApi.onAutoUpdateDone, (payload) => {
      if (!autoUpdateState.value) return
      const tempPath = payload?.temp_path ?? null
      autoUpdateState.value = {
        ...autoUpdateState.value,
        is_downloaded: true,
        download_percent: 100,
        download_phase: 'done',
        download_message: '下载完成，请安装',
        temp_path: tempPath,
      }
      autoUpdateInstallPath.value = tempPath
      showAutoUpdateFloat.value = true
    })
    getAutoUpdateState()
    subscribe(eventApi.onCatalogStatus, (payload) => {
      catalogStatus.value = payload
      if (payload?.sig_valid === false) {
        console.warn('[catalog] ⚠️ 目录签名验证失败，已拒绝被篡改数据并降级本地缓存')
      }
    })
    refreshCatalogTrust()
  }

  function refreshCatalogTrust() {
    commandApi.getCatalogTrust().then(
      (trust) => {
        catalogStatus.value = trust
      },
      () => {},
    )
  }

  function getUpdateProgress(id) {
    return updateProgressMap.value.get(id)
  }

  function isUpdating(id) {
    return updatingPlugins.value.has(id)
  }

  async function installPlugin(npmName, targetDir) {
    installingNpm.value = npmName
    try {
      const reply = await commandApi.installPlugin(npmName, targetDir)
      try {
        await scanPlugins(targetDir)
      } catch {
        // The install itself succeeded; the list keeps its previous content.
      }
      return reply
    } finally {
      installingNpm.value = null
    }
  }

  async function getAutoUpdateState() {
    try {
      const state = await commandApi.getAutoUpdateState()
      autoUpdateState.value = state
      if (state?.available) {
        showAutoUpdateFloat.value = true
        if (state.temp_path) autoUpdateInstallPath.value = state.temp_path
      }
      return state
    } catch (e) {
      console.error('[auto-update] 获取后台更新状态失败:', e)
      return null
    }
  }

  function launchAutoUpdate(path) {
    return commandApi.launchAutoUpdate(path)
  }

  return {
    plugins,
    marketPlugins,
    config,
    isScanning,
    isCheckingUpdates,
    updatingPlugins,
    updateProgressMap,
    lastScanTime,
    errorMessage,
    installingNpm,
    autoUpdateState,
    showAutoUpdateFloat,
    autoUpdateInstallPath,
    catalogStatus,
    updatablePlugins,
    regularPlugins,
    fetchMarket,
    loadConfig,
    saveConfig,
    scanPlugins,
    autoScanPlugins,
    checkAllUpdates,
    checkSingleUpdate,
    updatePlugin,
    uninstallPlugin,
    setPluginEnabled,
    openPluginFolder,
    setupEventListeners,
    getUpdateProgress,
    isUpdating,
    installPlugin,
    getAutoUpdateState,
    launchAutoUpdate,
  }
})
