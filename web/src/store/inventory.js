import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import {
  AGENT_CORE,
  ELEVATED_POLLS,
  ELEVATED_POLL_MS,
  KILL_SETTLE_MS,
  NPM_TAKEN_TOAST_MS,
  UPDATE_COMPLETE_PHASE,
  UPDATE_FAILED_PHASE,
} from '../api/constants.js'
import { eventApi } from '../api/events.js'
import { subscribe, subscribeOnce } from '../api/subscribe.js'
import { errorText } from '../api/errorText.js'
import { formatDateTime, translate } from '../i18n/index.js'
import { useConfirm, useToast } from '../kit/index.js'
import { useSettingsStore } from './settings.js'
import { openAddress } from './openAddress.js'

// The text of each kind of thing a settling kept aside (see
// warnOfKeptUndoCopies); an unknown kind reads as an undo copy kept aside.
const KEPT_ASIDE_TEXTS = {
  'npm-run': 'npmUndoKept',
  'update-folder': 'updateFolderKept',
  'npm-entries': 'npmUndoEntriesKept',
}

function warnOfKeptAside(kept) {
  const key = KEPT_ASIDE_TEXTS[kept.kind] ?? 'npmUndoKept'
  useToast().warn(translate(key, { profile: kept.profile, copy: kept.copy }), NPM_TAKEN_TOAST_MS)
}

function logError(key, reason) {
  console.error(translate(key), reason)
}

function idOf(plugin) {
  return plugin?.manifest?.id
}

export function isAgentCore(plugin) {
  return plugin?.manifest?.type === AGENT_CORE
}

const defaultWait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Every question about the running product looks alike: its title, a warning
// look and a cancel button; only the message and the way on differ.
function askAboutRunningProduct(message, confirmKey) {
  return useConfirm().confirm({
    title: translate('update.zyqRunningTitle'),
    message,
    confirmText: translate(confirmKey),
    cancelText: translate('common.cancel'),
    type: 'warn',
  })
}

// Categories present in `list`, most records first; ties keep the order of
// first appearance.
export function categoryCounts(list) {
  const counts = new Map()
  for (const p of list) {
    if (p.category) counts.set(p.category, (counts.get(p.category) ?? 0) + 1)
  }
  return [...counts].map(([category, count]) => ({ category, count })).sort((a, b) => b.count - a.count)
}

// The installed tab's list: the chosen category only, updatable records
// first, the list's own order kept within each group.
export function installedRows(list, category) {
  const shown = category ? list.filter((p) => p.category === category) : list
  return [...shown.filter((p) => p.update_available), ...shown.filter((p) => !p.update_available)]
}

// What an update check found out about a plugin. A scan reads only the disk
// and cannot know it.
const CHECK_FIELDS = ['update_available', 'latest_version', 'release_url', 'download_url', 'release_notes', 'check_error', 'sha256']

// The records of a fresh scan, each carrying what the page already knew from
// a check about the same plugin at the same installed version. A plugin whose
// version changed (updated, reinstalled) starts afresh.
export function keepKnownUpdates(previous, scanned) {
  const known = new Map()
  for (const p of previous) {
    if (p.update_available || p.latest_version != null || p.check_error != null) known.set(idOf(p), p)
  }
  return scanned.map((record) => {
    const before = known.get(idOf(record))
    if (!before || before.manifest?.current_version !== record.manifest?.current_version) return record
    const kept = { ...record }
    for (const field of CHECK_FIELDS) {
      if (before[field] !== undefined && before[field] !== null) kept[field] = before[field]
    }
    return kept
  })
}

// The plugins an npm run of the program removed or replaced in a profile
// (an update's, an install's or a bundle's), each with the backup that keeps
// its old folder; empty when the payload names none.
export function npmTakenText(payload) {
  const plugins = Array.isArray(payload?.plugins) ? payload.plugins : []
  return plugins
    .map((p) =>
      translate(p.change === 'replaced' ? 'npmTaken.replaced' : 'npmTaken.removed', { id: p.id, backup: p.backup }),
    )
    .join(translate('npmTaken.separator'))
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
  const installedCategory = ref(null)
  // How many npm runs have named plugins they took, so an update can tell
  // whether its own run took any.
  let takenRuns = 0

  // The agent core is listed but neither counted nor offered for update.
  const regularPlugins = computed(() => plugins.value.filter((p) => !isAgentCore(p)))
  const updatablePlugins = computed(() => regularPlugins.value.filter((p) => p.update_available))
  const installedCategories = computed(() => categoryCounts(plugins.value))
  const installedList = computed(() => installedRows(plugins.value, installedCategory.value))

  // Clicking the chosen category again clears the choice.
  function chooseInstalledCategory(category) {
    installedCategory.value = category && category !== installedCategory.value ? category : null
  }

  // A scan may make the scanned folder the configured plugin directory on the
  // native side, so the settings are read again after every successful scan
  // to keep the page's copy (the header's folder, later saves) current.
  async function runScan(call, fallbackKey) {
    isScanning.value = true
    errorMessage.value = ''
    try {
      const list = keepKnownUpdates(plugins.value, await call())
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

  // Reads the configured plugin folder again after an install that did not
  // go through the scan (a bundle, a snapshot). A failed scan leaves the list
  // as it was.
  function rescanPluginDirectory() {
    const directory = useSettingsStore().config?.plugin_directory
    if (!directory) return Promise.resolve()
    return scanPlugins(directory).then(
      () => {},
      () => {},
    )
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
    const takenBefore = takenRuns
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
      // Plugins npm took during the update are gone from their folders: the
      // list is read again, as after installs and bundles, whether the
      // update then ended well or not.
      if (takenRuns !== takenBefore) rescanPluginDirectory()
    }
  }

  // The program rescans the plugin folder after a removal, so the list as
  // the page keeps it is as fresh as that scan.
  async function uninstallPlugin(id) {
    try {
      await commandApi.uninstallPlugin(id)
      plugins.value = plugins.value.filter((p) => idOf(p) !== id)
      lastScanTime.value = formatDateTime()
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

  // Stops the product's processes before an update: a plain kill, then on
  // the user's word an elevated one, waiting for the product to go.
  // Resolves true when the product is gone.
  async function stopProductProcesses(wait = defaultWait) {
    const toast = useToast()
    try {
      const n = await commandApi.killZyqProcesses()
      if (n > 0) {
        toast.success(translate('update.killDone', { n }))
        await wait(KILL_SETTLE_MS)
        return true
      }
      const elevate = await askAboutRunningProduct(translate('update.elevatePrompt'), 'update.killAndContinue')
      if (!elevate) return false
      await commandApi.killZyqProcessesElevated()
      toast.text(translate('update.elevating'))
    } catch (e) {
      toast.error(errorText(e, translate('update.killFailed')))
      return false
    }
    for (let i = 0; i < ELEVATED_POLLS; i++) {
      await wait(ELEVATED_POLL_MS)
      const running = await commandApi.isZyqRunning().catch(() => true)
      if (!running) return true
    }
    toast.error(translate('update.elevateFailed'))
    return false
  }

  // Asks about a running product and how to go on. Resolves the force flag
  // to send, or null when the user stopped.
  async function prepareUpdate(message, wait) {
    const { confirm } = useConfirm()
    const running = await commandApi.isZyqRunning().catch(() => false)
    // An update replaces the plugin's files: the question warns even when
    // the product is not running.
    if (!running) {
      const go = await confirm({
        title: translate('update.confirmTitle'),
        message: message + translate('update.normalHint'),
        confirmText: translate('update.confirmBtn'),
        cancelText: translate('common.cancel'),
        type: 'warn',
      })
      return go ? false : null
    }
    const kill = await askAboutRunningProduct(message + translate('update.zyqRunningHint'), 'update.killAndContinue')
    if (!kill) return null
    if (await stopProductProcesses(wait)) return false
    const anyway = await askAboutRunningProduct(translate('update.killFailedHint'), 'update.continueAnyway')
    return anyway ? true : null
  }

  // A start dropped because the plugin already updates tells nothing and
  // counts as not done: the running update reports for itself.
  async function updateWithToast(plugin, force) {
    const toast = useToast()
    const name = plugin.manifest.name
    if (isUpdating(idOf(plugin))) return false
    try {
      const version = await updatePlugin(idOf(plugin), force)
      toast.success(translate('update.done', { name, version: version ?? plugin.latest_version ?? '' }))
      return true
    } catch (e) {
      toast.error(errorText(e, translate('update.failed')))
      return false
    }
  }

  // The update of one plugin as the user starts it from its card or its
  // release notes. Force is sent only after a failed kill that the user
  // chose to go past.
  async function runUpdateFlow(plugin, wait = defaultWait) {
    const message = translate('update.confirmMsg', {
      name: plugin.manifest.name,
      current: plugin.manifest.current_version,
      latest: plugin.latest_version ?? '?',
    })
    const force = await prepareUpdate(message, wait)
    if (force === null) return false
    return updateWithToast(plugin, force)
  }

  // The actions of a plugin's card, each telling the user how it went.
  async function toggleEnabled(plugin) {
    const toast = useToast()
    const enabled = !plugin.manifest.enabled
    try {
      await setPluginEnabled(idOf(plugin), enabled)
      const state = translate(enabled ? 'installed.stateEnabled' : 'installed.stateDisabled')
      toast.success(translate('app.enabledToggled', { name: plugin.manifest.name, state }))
    } catch (e) {
      toast.error(errorText(e, translate('app.operationFailed')))
    }
  }

  async function openFolder(plugin) {
    try {
      await openPluginFolder(idOf(plugin))
    } catch (e) {
      useToast().error(errorText(e, translate('error.openFolder')))
    }
  }

  async function recheck(plugin) {
    const toast = useToast()
    try {
      await checkSingleUpdate(idOf(plugin))
      toast.success(translate('app.checkDone', { name: plugin.manifest.name }))
    } catch (e) {
      toast.error(errorText(e, translate('table.checkFailed')))
    }
  }

  // The agent core is never removed; anything else only after the user's
  // word.
  async function uninstall(plugin) {
    const toast = useToast()
    if (isAgentCore(plugin)) {
      toast.warn(translate('uninstall.coreBlocked'))
      return
    }
    const { confirm } = useConfirm()
    const go = await confirm({
      title: translate('uninstall.confirmTitle'),
      message: translate('uninstall.confirmMsg', { name: plugin.manifest.name }),
      confirmText: translate('uninstall.confirmBtn'),
      cancelText: translate('common.cancel'),
      type: 'danger',
    })
    if (!go) return
    try {
      await uninstallPlugin(idOf(plugin))
      toast.success(translate('uninstall.done', { name: plugin.manifest.name }))
    } catch (e) {
      toast.error(errorText(e, translate('error.uninstall')))
    }
  }

  function openReleasePage(plugin) {
    openAddress(plugin.release_url)
  }

  function getUpdateProgress(id) {
    return updateProgressMap.value.get(id)
  }

  function isUpdating(id) {
    return updatingPlugins.value.has(id)
  }

  // An update that this page did not start (it ran when the page loaded
  // again) ends unseen by any caller: the plugin folder is read again so the
  // list shows the version now on disk, and the user hears how it ended.
  async function updateEndedElsewhere(id) {
    const before = plugins.value.find((p) => idOf(p) === id)
    const directory = useSettingsStore().config?.plugin_directory
    await (directory ? scanPlugins(directory) : autoScanPlugins()).catch(() => {})
    const after = plugins.value.find((p) => idOf(p) === id)
    const record = after ?? before
    if (!record) return
    const moved = after && after.manifest?.current_version !== before?.manifest?.current_version
    const version = moved ? after.manifest.current_version : (before?.latest_version ?? '')
    useToast().success(translate('update.done', { name: record.manifest?.name ?? id, version }))
  }

  // Progress is kept for any plugin id, also one whose update this page did
  // not start. A failure is no step of progress: the page that started the
  // update hears it as the command's rejection, any other page from the
  // event alone.
  const watchProgress = subscribeOnce(() => {
    subscribe(eventApi.onUpdateProgress, (payload) => {
      if (!payload || payload.plugin_id === undefined) return
      const startedHere = updatingPlugins.value.has(payload.plugin_id)
      if (payload.phase === UPDATE_FAILED_PHASE) {
        if (!startedHere) useToast().error(errorText(payload.message, translate('update.failed')))
        return
      }
      updateProgressMap.value.set(payload.plugin_id, payload)
      if (payload.phase === UPDATE_COMPLETE_PHASE && !startedHere) updateEndedElsewhere(payload.plugin_id)
    })
    subscribe(eventApi.onNpmTakenPlugins, (payload) => {
      const text = npmTakenText(payload)
      if (!text) return
      takenRuns += 1
      useToast().warn(text, NPM_TAKEN_TOAST_MS)
    })
    // What a settling kept aside while the program ran, named as it happens.
    subscribe(eventApi.onNpmUndoKept, (payload) => {
      for (const kept of Array.isArray(payload?.kept) ? payload.kept : []) warnOfKeptAside(kept)
    })
  })

  // The settling of a stopped run kept something aside instead of removing
  // it (an undo copy whose profile was changed after the run was killed, the
  // most common): each is named once per page load, in the words of its
  // kind; outside the program there are none.
  const warnOfKeptUndoCopies = subscribeOnce(() => {
    commandApi.getKeptUndoCopies().then(
      (copies) => {
        for (const kept of Array.isArray(copies) ? copies : []) warnOfKeptAside(kept)
      },
      () => {},
    )
  })

  return {
    plugins,
    isScanning,
    isCheckingUpdates,
    updatingPlugins,
    updateProgressMap,
    lastScanTime,
    errorMessage,
    installedCategory,
    regularPlugins,
    updatablePlugins,
    installedCategories,
    installedList,
    chooseInstalledCategory,
    stopProductProcesses,
    runUpdateFlow,
    scanPlugins,
    rescanPluginDirectory,
    autoScanPlugins,
    checkAllUpdates,
    checkSingleUpdate,
    updatePlugin,
    uninstallPlugin,
    setPluginEnabled,
    openPluginFolder,
    toggleEnabled,
    openFolder,
    recheck,
    uninstall,
    openReleasePage,
    getUpdateProgress,
    isUpdating,
    watchProgress,
    warnOfKeptUndoCopies,
  }
})
