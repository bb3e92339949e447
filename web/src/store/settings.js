import { ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { errorText } from '../api/errorText.js'
import { translate } from '../i18n/index.js'
import { useToast } from '../kit/index.js'

// The page's copy of the program's settings record, and the settings
// dialog's actions on it.
export const useSettingsStore = defineStore('settings', () => {
  const config = ref(null)
  const testing = ref(false)
  const syncing = ref(null)

  // A failed read keeps the copy the page already has: the header and later
  // saves go on with it, and the start-up goes on without one.
  async function loadConfig() {
    try {
      config.value = await commandApi.getConfig()
    } catch (e) {
      console.error(translate('error.loadConfig'), e)
    }
  }

  async function saveConfig(newConfig) {
    try {
      await commandApi.updateConfig(newConfig)
      config.value = newConfig
    } catch (e) {
      console.error(translate('error.saveConfig'), e)
      throw e
    }
  }

  // The settings dialog's read on opening. The dialog must not offer a save
  // over settings it could not read: true only when the read succeeded; a
  // failure is told to the user.
  async function readForForm() {
    try {
      config.value = await commandApi.getConfig()
      return true
    } catch (e) {
      useToast().error(errorText(e, translate('error.loadConfig')))
      return false
    }
  }

  // The folder the user picks, or the empty text when none was picked.
  async function pickDirectory() {
    try {
      const path = await commandApi.pickDirectory()
      return typeof path === 'string' ? path : ''
    } catch (e) {
      useToast().error(errorText(e, translate('app.operationFailed')))
      return ''
    }
  }

  // The server test and the syncs read the settings file: the form is
  // written first so they act on what the user sees.
  async function testServer(record) {
    const toast = useToast()
    testing.value = true
    try {
      await commandApi.updateConfig(record)
      const reply = await commandApi.testServerConnection()
      toast.success(`${translate('settings.serverTestOk')}: ${reply}`)
    } catch (e) {
      toast.error(errorText(e, translate('settings.serverTestFail')))
    } finally {
      testing.value = false
    }
  }

  async function sync(kind, record) {
    const toast = useToast()
    syncing.value = kind
    try {
      await commandApi.updateConfig(record)
      const reply = await commandApi.syncToServer(kind)
      toast.success(String(reply ?? ''))
    } catch (e) {
      toast.error(errorText(e, translate('settings.syncFail')))
    } finally {
      syncing.value = null
    }
  }

  return { config, testing, syncing, loadConfig, readForForm, saveConfig, pickDirectory, testServer, sync }
})
