import { ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'

// The repair centre's environment self-check: its rows stay from one opening
// of the dialog to the next; a failed check empties them.
export const useRepairStore = defineStore('repair', () => {
  const items = ref([])
  const checking = ref(false)

  async function runCheck() {
    checking.value = true
    try {
      const list = await commandApi.checkEnvironment()
      items.value = Array.isArray(list) ? list : []
    } catch {
      items.value = []
    } finally {
      checking.value = false
    }
  }

  return { items, checking, runCheck }
})
