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

  return { config, loadConfig, saveConfig }
})
