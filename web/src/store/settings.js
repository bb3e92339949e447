import { ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { translate } from '../i18n/index.js'

// The page's copy of the program's settings record.
export const useSettingsStore = defineStore('settings', () => {
  const config = ref(null)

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

  // For the settings dialog, which must not offer a save over settings it
  // could not read: the failure reaches the caller.
  async function fetchConfig() {
    const fresh = await commandApi.getConfig()
    config.value = fresh
    return fresh
  }

  return { config, loadConfig, fetchConfig, saveConfig }
})
