import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { eventApi } from '../api/events.js'
import { useInventoryStore } from './inventory.js'
import { subscribe } from './subscribe.js'

// The catalog, the trust the program placed in it, and installs from it.
export const useMarketStore = defineStore('market', () => {
  const marketPlugins = ref([])
  const installingNpm = ref(null)
  const catalogStatus = ref(null)

  // Only a signature that was checked and refused warns; an unsigned or not
  // yet known catalog does not.
  const catalogSigFailed = computed(() => catalogStatus.value?.sig_valid === false)

  async function fetchMarket() {
    try {
      marketPlugins.value = await commandApi.listCatalogPlugins()
    } catch (e) {
      console.error('拉取插件市场失败:', e)
      marketPlugins.value = []
    }
  }

  // The install succeeded even when the rescan of its target fails; the list
  // then keeps its previous content.
  async function installPlugin(npmName, targetDir) {
    installingNpm.value = npmName
    try {
      const reply = await commandApi.installPlugin(npmName, targetDir)
      await useInventoryStore()
        .scanPlugins(targetDir)
        .catch(() => {})
      return reply
    } finally {
      installingNpm.value = null
    }
  }

  function refreshCatalogTrust() {
    commandApi.getCatalogTrust().then(
      (trust) => {
        catalogStatus.value = trust
      },
      () => {},
    )
  }

  // A start-up retried after a failure must not subscribe a second time (the
  // event would then be handled twice); it only asks for the trust again.
  let subscribed = false

  function watchCatalog() {
    if (!subscribed) {
      subscribed = true
      subscribe(eventApi.onCatalogStatus, (payload) => {
        catalogStatus.value = payload
        if (payload?.sig_valid === false) {
          console.warn('[catalog] ⚠️ 目录签名验证失败，已拒绝被篡改数据并降级本地缓存')
        }
      })
    }
    refreshCatalogTrust()
  }

  return { marketPlugins, installingNpm, catalogStatus, catalogSigFailed, fetchMarket, installPlugin, watchCatalog }
})
