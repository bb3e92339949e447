import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { MARKET_PAGE_SIZE } from '../api/constants.js'
import { errorText } from '../api/errorText.js'
import { eventApi } from '../api/events.js'
import { subscribe, subscribeOnce } from '../api/subscribe.js'
import { locale, translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'
import { useInventoryStore } from './inventory.js'
import { installedNames, marketMatches, updatableNames } from './marketFilter.js'
import { splitInstallFailure } from './installFailure.js'
import { openAddress } from './openAddress.js'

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

  const subscribeCatalog = subscribeOnce(() => {
    subscribe(eventApi.onCatalogStatus, (payload) => {
      catalogStatus.value = payload
      if (payload?.sig_valid === false) {
        console.warn('[catalog] ⚠️ 目录签名验证失败，已拒绝被篡改数据并降级本地缓存')
      }
    })
  })

  // A start-up retried after a failure only asks for the trust again.
  function watchCatalog() {
    subscribeCatalog()
    refreshCatalogTrust()
  }

  // The market tab's view: it survives tab switches and is lost on reload.
  const search = ref('')
  const category = ref(null)
  const sort = ref('default')
  const page = ref(1)
  watch([search, category, sort], () => {
    page.value = 1
  })

  const installed = computed(() => installedNames(useInventoryStore().plugins))
  const updatable = computed(() => updatableNames(useInventoryStore().plugins))
  const matches = computed(() => {
    // The category labels searched are those of the current language.
    void locale.value
    return marketMatches(marketPlugins.value, {
      search: search.value,
      category: category.value,
      sort: sort.value,
      updatable: updatable.value,
    })
  })
  const shown = computed(() => matches.value.slice(0, page.value * MARKET_PAGE_SIZE))
  const hasMore = computed(() => matches.value.length > shown.value.length)

  function openLink(href) {
    openAddress(href)
  }

  function loadMore() {
    page.value += 1
  }

  function resetFilter() {
    search.value = ''
    category.value = null
    sort.value = 'default'
    page.value = 1
  }

  // The install dialog. The chosen target is kept across openings while it
  // is still offered.
  // `failure` is the last install's failure, kept in the dialog until it
  // closes: npm's report is far too long for a toast.
  const install = ref({ open: false, npm: '', targets: [], target: '', running: '', progress: '', failure: null })
  watch(
    () => install.value.open,
    (open) => {
      if (!open) install.value.failure = null
    },
  )

  async function openInstall(record) {
    const toast = useToast()
    if (!record.npm) {
      toast.warn(t('market.noNpm'))
      return
    }
    if (String(record.npm).includes('#')) {
      toast.warn(t('market.gitRefUnsupported', { name: record.npm }))
      return
    }
    install.value.npm = record.npm
    const targets = await commandApi.listInstallTargets().catch(() => [])
    if (!Array.isArray(targets) || targets.length === 0) {
      toast.warn(t('market.noTargets'))
      return
    }
    install.value.targets = targets
    if (!targets.includes(install.value.target)) install.value.target = targets[0]
    install.value.failure = null
    install.value.open = true
  }

  const watchInstallProgress = subscribeOnce(() => {
    subscribe(eventApi.onInstallProgress, (payload) => {
      const running = install.value.running.trim()
      if (running && payload?.npm_name === running && typeof payload.message === 'string') {
        install.value.progress = payload.message
      }
    })
  })

  async function runInstall() {
    const { npm, target } = install.value
    if (!npm || !target || install.value.running) return
    const toast = useToast()
    watchInstallProgress()
    install.value.running = npm
    install.value.progress = ''
    install.value.failure = null
    try {
      await installPlugin(npm, target)
      toast.success(t('market.installSuccess', { name: npm, dir: target }))
      install.value.open = false
    } catch (e) {
      // The toast tells the failure wherever the user looks; the open
      // dialog also keeps npm's report, far too long to read in a toast.
      const text = errorText(e, t('market.installFailed'))
      if (install.value.open) install.value.failure = splitInstallFailure(text)
      toast.error(text)
    } finally {
      install.value.running = ''
      install.value.progress = ''
    }
  }

  return {
    marketPlugins,
    installingNpm,
    catalogStatus,
    catalogSigFailed,
    fetchMarket,
    installPlugin,
    watchCatalog,
    search,
    category,
    sort,
    page,
    installed,
    updatable,
    matches,
    shown,
    hasMore,
    loadMore,
    resetFilter,
    openLink,
    install,
    openInstall,
    runInstall,
  }
})
