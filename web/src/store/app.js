import { ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { errorText } from '../api/errorText.js'
import { subscribe, subscribeOnce } from '../api/subscribe.js'
import { MAKER_WEBSITE } from '../api/endpoints.js'
import { translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'
import { useInventoryStore } from './inventory.js'
import { useMarketStore } from './market.js'
import { openAddress } from './openAddress.js'
import { useSelfUpdateStore } from './selfUpdate.js'
import { useSettingsStore } from './settings.js'

// The page's start-up and the flows that belong to no single view: they
// compose the area stores and tell the user how things went.
export const useAppStore = defineStore('app', () => {
  const inventory = useInventoryStore()
  const market = useMarketStore()
  const selfUpdate = useSelfUpdateStore()
  const settings = useSettingsStore()
  const toast = useToast()

  const loading = ref(true)
  const autoScanning = ref(false)

  function setupEventListeners() {
    inventory.watchProgress()
    inventory.warnOfKeptUndoCopies()
    selfUpdate.watchAutoUpdate()
    market.watchCatalog()
  }

  // The catalog loads before any plugin view shows, so the table never shows
  // while the first load still runs. Each step handles its own failure and
  // the inventory keeps the message that the body shows.
  async function boot() {
    await settings.loadConfig()
    await market.fetchMarket()
    setupEventListeners()
    try {
      await inventory.autoScanPlugins()
    } catch {
      // The error message already tells the user.
    }
    if (inventory.plugins.length === 0) return
    try {
      await inventory.checkAllUpdates()
    } catch {
      // The error message already tells the user.
    }
  }

  // Outside the program there are no deep links; the refusal is only logged.
  const followDeepLinks = subscribeOnce((openDialog) => {
    const onAction = (action) => {
      if (action === 'check-updates') checkUpdates()
      else if (action === 'offline') openDialog('snapshot')
    }
    subscribe(commandApi.onDeepLinkAction, onAction, 'deep-link')
  })

  // Runs the start-up; true when it completed. Deep links are followed only
  // after a completed start-up, and `openDialog` (a dialog name) is how they
  // open one.
  async function start(openDialog) {
    try {
      await boot()
    } catch (e) {
      console.error('[ZYQ] Boot failed:', e)
      inventory.errorMessage = e instanceof Error ? e.message : String(e)
      loading.value = false
      return false
    }
    console.log('[ZYQ] boot completed, plugins:', inventory.plugins.length, 'market:', market.marketPlugins.length)
    loading.value = false
    followDeepLinks(openDialog)
    return true
  }

  // A failure shows as a toast, and the page's error alert, which the
  // inventory has filled, keeps it with its retry button.
  async function autoScan() {
    autoScanning.value = true
    try {
      await inventory.autoScanPlugins()
      toast.success(t('scan.autoDone'))
    } catch (e) {
      toast.error(errorText(e, t('scan.autoFailed')))
    } finally {
      autoScanning.value = false
    }
  }

  // The agent core counts as a plugin here: a list holding only it was scanned.
  // A plugin whose latest version could not be learned is no plugin that is
  // up to date: the user hears how many went unanswered.
  async function checkUpdates() {
    if (inventory.plugins.length === 0) {
      toast.warn(t('scan.needFirst'))
      return
    }
    try {
      const answer = await inventory.checkAllUpdates()
      const n = inventory.updatablePlugins.length
      const unanswered = answer.filter((p) => p.check_error).length
      if (n > 0) toast.text(t('check.found', { n }))
      else if (unanswered === 0) toast.success(t('check.allLatest'))
      if (unanswered > 0) toast.warn(t('check.unanswered', { n: unanswered }))
    } catch (e) {
      toast.error(errorText(e, t('check.failed')))
    }
  }

  // `done` hears how the save went (no argument on success, the reason on
  // failure); the result says whether the settings dialog may close.
  async function saveSettings(record, done) {
    try {
      await settings.saveConfig(record)
      toast.success(t('settings.saved'))
      done?.()
      return true
    } catch (e) {
      done?.(e)
      toast.error(errorText(e, t('error.saveConfig')))
      return false
    }
  }

  function openWebsite() {
    openAddress(MAKER_WEBSITE)
  }

  return { loading, autoScanning, setupEventListeners, start, autoScan, checkUpdates, saveSettings, openWebsite }
})
