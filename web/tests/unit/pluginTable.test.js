import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { allowMotion, fail, installFakeShell, ok, plugin, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'

const CATALOG = [
  { name: 'alpha', category: 'tools' },
  { name: 'beta', category: 'ui' },
]
const PLUGINS = [plugin('a', { category: 'tools' }), plugin('b'), plugin('c', { category: 'tools' })]
const BUNDLE = { id: 'kit', name: 'Kit', description: '', tags: [], mode: '', plugins: [], mcpServers: [], skills: [] }

beforeAll(async () => {
  await import('../../src/components/PluginTable.vue')
}, 60000)

let wrapper
let shell
beforeEach(() => {
  vi.resetModules()
  preferReducedMotion()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  removeFakeShell()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

async function mountTable(replies = {}, host = document.body) {
  shell = installFakeShell({ list_bundles: ok([BUNDLE]), ...replies })
  const pinia = createPinia()
  setActivePinia(pinia)
  const { setLocale } = await import('../../src/i18n/index.js')
  setLocale('zh')
  const { useMarketStore } = await import('../../src/store/market.js')
  const { useInventoryStore } = await import('../../src/store/inventory.js')
  useMarketStore().marketPlugins = CATALOG
  useInventoryStore().plugins = PLUGINS
  const PluginTable = (await import('../../src/components/PluginTable.vue')).default
  wrapper = mount(PluginTable, { props: { plugins: PLUGINS, marketPlugins: CATALOG }, global: { plugins: [pinia] }, attachTo: host })
  await settle()
}

const tab = (id) => wrapper.find(`[data-testid="tab-${id}"]`)
const captions = () => ['market', 'bundles', 'installed'].map((id) => tab(id).text())
const shownPanels = () => wrapper.findAll('[role="tabpanel"]').filter((p) => p.element.style.display !== 'none').map((p) => p.attributes('id'))
const bundleLoads = () => shell.commands().filter((c) => c === 'list_bundles').length

async function choose(id) {
  await tab(id).trigger('click')
  await settle()
}

describe('the plugin table', () => {
  it('opens on the installed tab with a count in every caption', async () => {
    await mountTable()
    expect(captions()).toEqual(['插件市场 (2)', '组合包 (0)', '已安装 (3)'])
    expect(tab('installed').attributes('aria-selected')).toBe('true')
    expect(tab('market').attributes('aria-selected')).toBe('false')
    expect(shownPanels()).toEqual(['panel-installed'])
    // The search and sort belong to the market tab only.
    expect(wrapper.find('input[type="search"]').exists()).toBe(false)
    expect(bundleLoads()).toBe(0)
    // The installed tab's chips, most used category first.
    expect(wrapper.findAll('#panel-installed .category-chip').map((c) => c.text())).toEqual(['全部', '工具 2'])
  })

  it('loads the bundles once on the first selection of their tab', async () => {
    await mountTable()
    await choose('bundles')
    expect(shownPanels()).toEqual(['panel-bundles'])
    expect(captions()[1]).toBe('组合包 (1)')
    await choose('installed')
    await choose('bundles')
    expect(bundleLoads()).toBe(1)
  })

  it('loads the bundles again on the next selection after a failed first load', async () => {
    const answers = [fail('网络错误'), ok([BUNDLE])]
    await mountTable({ list_bundles: () => answers.shift() })
    await choose('bundles')
    expect(captions()[1]).toBe('组合包 (0)')
    expect(wrapper.find('[data-testid="bundle-empty"]').exists()).toBe(true)
    await choose('market')
    await choose('bundles')
    expect([bundleLoads(), captions()[1]]).toEqual([2, '组合包 (1)'])
  })

  it('keeps every panel mounted, so the market search survives a tab switch', async () => {
    await mountTable()
    await choose('market')
    await wrapper.find('input[type="search"]').setValue('alp')
    await settle()
    expect(wrapper.findAll('[data-testid="market-card"]')).toHaveLength(1)
    await choose('installed')
    expect(wrapper.find('[data-testid="market-panel"]').exists()).toBe(true)
    await choose('market')
    expect(wrapper.find('input[type="search"]').element.value).toBe('alp')
    expect(wrapper.findAll('[data-testid="market-card"]')).toHaveLength(1)
  })

  it.each([
    [null, 'grid', '列表视图', 'list'],
    ['grid', 'grid', '列表视图', 'list'],
    ['list', 'list', '网格视图', 'grid'],
    ['compact', 'list', '网格视图', 'grid'],
  ])('reads the stored layout %s as %s and stores the toggled one', async (stored, drawn, tip, toggled) => {
    if (stored) localStorage.setItem('zyq-updater-view-mode', stored)
    await mountTable()
    const list = () => wrapper.find('.installed__list')
    expect(list().classes()).toContain(drawn === 'grid' ? 'installed__list--grid' : 'installed__list--rows')
    const toggle = wrapper.find('[data-testid="layout-toggle"]')
    expect(toggle.attributes('aria-label')).toBe(tip)
    await toggle.trigger('click')
    await settle()
    expect(localStorage.getItem('zyq-updater-view-mode')).toBe(toggled)
    expect(list().classes()).toContain(toggled === 'grid' ? 'installed__list--grid' : 'installed__list--rows')
  })

  it('floats its toolbar row once the row reaches the header, and stops listening when unmounted', async () => {
    const scroller = document.createElement('div')
    scroller.className = 'app-scroll'
    const header = document.createElement('header')
    header.className = 'app-header'
    const host = document.createElement('div')
    scroller.append(header, host)
    document.body.appendChild(scroller)
    let rowTop = 200
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
      if (this.classList.contains('app-header')) return { top: 0, height: 64.4 }
      if (this.classList.contains('plugin-table__bar')) return { top: rowTop, height: 41.6 }
      return { top: 0, height: 0 }
    })
    // Runs the frame at once; the id 0 tells the table that no frame is pending.
    vi.stubGlobal('requestAnimationFrame', (callback) => {
      callback()
      return 0
    })
    await mountTable({}, host)
    const bar = () => wrapper.find('[data-testid="table-bar"]').classes()
    const root = document.documentElement.style
    expect([root.getPropertyValue('--header-h'), root.getPropertyValue('--bar-h')]).toEqual(['64px', '42px'])
    expect(bar()).not.toContain('is-floating')

    for (const [top, floats] of [[64.5, true], [64.6, false], [30, true], [300, false]]) {
      rowTop = top
      scroller.dispatchEvent(new Event('scroll'))
      await settle()
      expect(bar().includes('is-floating'), `row at ${top}`).toBe(floats)
    }

    const removed = vi.spyOn(scroller, 'removeEventListener')
    wrapper.unmount()
    wrapper = null
    expect(removed).toHaveBeenCalledWith('scroll', expect.any(Function))
  })
})

describe('the installed cards', () => {
  // The cards come in with their real motion here.
  beforeEach(() => allowMotion())

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  const cards = () => [...document.querySelectorAll('#panel-installed .plugin-card')]
  const partlyShown = () => cards().filter((c) => c.style.opacity !== '' || c.style.transform !== '')
  const toggleLayout = () => wrapper.find('[data-testid="layout-toggle"]').trigger('click')

  // Each case starts a second entrance of the cards while the first still
  // runs; whatever the order, every card must end fully shown.
  it.each([
    [
      'a scan right after the start finds one more plugin',
      async () => {
        const more = [...PLUGINS, plugin('d')]
        const { useInventoryStore } = await import('../../src/store/inventory.js')
        useInventoryStore().plugins = more
        await wrapper.setProps({ plugins: more })
      },
      4,
    ],
    [
      'the layout is toggled twice 0.15 s apart',
      async () => {
        await toggleLayout()
        await wait(150)
        await toggleLayout()
      },
      3,
    ],
    [
      'another tab is chosen and the installed one again',
      async () => {
        await choose('market')
        await choose('installed')
      },
      3,
    ],
  ])('ends every card fully shown when %s', async (_, interrupt, count) => {
    await mountTable()
    // The start's entrance runs.
    expect(partlyShown().length).toBeGreaterThan(0)
    await interrupt()
    await wait(1500)
    expect(cards()).toHaveLength(count)
    expect(partlyShown().map((c) => [c.dataset.plugin, c.getAttribute('style')])).toEqual([])
  })
})
