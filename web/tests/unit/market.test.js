import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, plugin, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'
import { installedNames, marketLinks, marketMatches, marketTitle, updatableNames } from '../../src/store/marketFilter.js'
import { splitInstallFailure } from '../../src/store/installFailure.js'
import { setLocale } from '../../src/i18n/index.js'

const names = (list) => list.map((r) => r.name)

const CATALOG = [
  { name: 'alpha', category: 'tools', desc_zh: '命令工具', stars: 5 },
  { name: '@scope/pkg-a', category: 'ui', desc_en: 'Dashboard widgets', stars: 50, downloads: 10 },
  { name: 'beta', category: 'tools', desc_en: 'A helper', downloads: 900 },
  { name: 'gamma-tools', desc_zh: '', desc_en: '' },
  { name: 'delta', category: 'git', stars: 20 },
]

describe('market matching', () => {
  afterEach(() => setLocale('zh'))

  it('searches names, descriptions and the category label of the current language', () => {
    const cases = [
      { locale: 'en', search: '  Tools ', expected: ['alpha', 'beta', 'gamma-tools'] },
      { locale: 'zh', search: '  Tools ', expected: ['gamma-tools'] },
      { locale: 'zh', search: '工具', expected: ['alpha', 'beta'] },
      { locale: 'en', search: 'WIDGET', expected: ['@scope/pkg-a'] },
      { locale: 'zh', search: 'no such thing', expected: [] },
      { locale: 'en', search: '', expected: names(CATALOG) },
    ]
    for (const c of cases) {
      setLocale(c.locale)
      expect(names(marketMatches(CATALOG, { search: c.search })), `${c.locale} "${c.search}"`).toEqual(c.expected)
    }
  })

  it('filters by exact category and sorts stably with updatable records first', () => {
    expect(names(marketMatches(CATALOG, { category: 'tools' }))).toEqual(['alpha', 'beta'])
    expect(names(marketMatches(CATALOG, { category: 'Tools' }))).toEqual([])
    expect(names(marketMatches(CATALOG, { sort: 'stars' }))).toEqual(['@scope/pkg-a', 'delta', 'alpha', 'beta', 'gamma-tools'])
    expect(names(marketMatches(CATALOG, { sort: 'downloads' }))).toEqual(['beta', '@scope/pkg-a', 'alpha', 'gamma-tools', 'delta'])
    const updatable = updatableNames([plugin('delta', { update_available: true })])
    for (const sort of ['default', 'stars', 'downloads', 'latest']) {
      expect(marketMatches(CATALOG, { sort, updatable })[0].name, sort).toBe('delta')
    }
  })

  it('marks scoped ids installed under both names, plain ids only under their own', () => {
    const scoped = installedNames([plugin('@scope/pkg-a')])
    expect(scoped.has('@scope/pkg-a') && scoped.has('pkg-a')).toBe(true)
    const plain = installedNames([plugin('pkg-a')])
    expect([...plain]).toEqual(['pkg-a'])
    // The agent core is installed but never updatable.
    expect(updatableNames([plugin('core', { update_available: true, manifest: { type: 'agent-core' } })]).size).toBe(0)
    expect(marketTitle('@scope/pkg-a')).toBe('pkg-a')
    expect(marketTitle('trailing/')).toBe('trailing/')
  })

  it('offers links only for what a record has', () => {
    const sites = { npmSite: 'https://npm.test', mirrorSite: 'https://mirror.test' }
    expect(marketLinks({ name: 'x' }, sites)).toEqual([])
    expect(marketLinks({ name: 'x', url: 'https://git.test/x', npm: ' x ' }, sites)).toEqual([
      { value: 'github', href: 'https://git.test/x' },
      { value: 'npm', href: 'https://npm.test/package/x' },
      { value: 'mirror', href: 'https://mirror.test/package/x' },
    ])
  })
})

describe('market store', () => {
  let market, inventory
  beforeEach(async () => {
    vi.resetModules()
    preferReducedMotion()
    setActivePinia(createPinia())
    const { useMarketStore } = await import('../../src/store/market.js')
    const { useInventoryStore } = await import('../../src/store/inventory.js')
    market = useMarketStore()
    inventory = useInventoryStore()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    removeFakeShell()
    vi.restoreAllMocks()
  })

  const toasts = async () => (await import('../../src/kit/index.js')).useToast().toasts.map((t) => [t.type, t.text])

  it('pages by 48 and goes back to the first page when the search, category or sort changes', async () => {
    market.marketPlugins = Array.from({ length: 100 }, (_, i) => ({ name: `p${i}`, stars: i }))
    expect(market.shown.length).toBe(48)
    market.loadMore()
    market.loadMore()
    expect(market.shown.length).toBe(100)
    expect(market.hasMore).toBe(false)
    market.sort = 'stars'
    await settle(2)
    expect(market.page).toBe(1)
    expect(market.shown.length).toBe(48)
    market.search = 'zzz'
    market.category = 'tools'
    market.resetFilter()
    expect([market.search, market.category, market.sort, market.page]).toEqual(['', null, 'default', 1])
  })

  it('refuses records it cannot install and warns when no target is offered', async () => {
    const shell = installFakeShell({ list_install_targets: ok([]) })
    await market.openInstall({ name: 'a' })
    await market.openInstall({ name: 'b', npm: 'org/repo#packages/b' })
    await market.openInstall({ name: 'c', npm: 'c' })
    expect(market.install.open).toBe(false)
    const texts = await toasts()
    expect(texts[0]).toEqual(['warn', '该插件未提供 npm 包，暂不支持一键安装'])
    expect(texts[1][1]).toContain('「org/repo#packages/b」')
    expect(texts[2]).toEqual(['warn', '未找到可用的 ZYQ profile 目录，请先扫描一个 profile 目录'])
    // Only the third record got as far as asking for targets.
    expect(shell.commands()).toEqual(['list_install_targets'])
  })

  it('treats a failing target list as none', async () => {
    installFakeShell({ list_install_targets: fail('其他错误: 读取失败') })
    await market.openInstall({ name: 'c', npm: 'c' })
    expect(market.install.open).toBe(false)
    expect((await toasts()).at(-1)[0]).toBe('warn')
  })

  it('keeps the target chosen earlier while it is still offered', async () => {
    const targets = { value: ['/p/web', '/p/desktop'] }
    installFakeShell({ list_install_targets: () => ok(targets.value) })
    await market.openInstall({ name: 'c', npm: 'c' })
    expect(market.install.target).toBe('/p/web')
    market.install.target = '/p/desktop'
    await market.openInstall({ name: 'c', npm: 'c' })
    expect(market.install.target).toBe('/p/desktop')
    targets.value = ['/p/web']
    await market.openInstall({ name: 'c', npm: 'c' })
    expect(market.install.target).toBe('/p/web')
  })

  it('installs with progress, rescans the target and closes; a failure keeps the dialog open', async () => {
    let finish
    const shell = installFakeShell({
      list_install_targets: ok(['/p/web']),
      install_plugin: () => new Promise((resolve) => (finish = resolve)),
      scan_plugins: ok([plugin('c')]),
    })
    await market.openInstall({ name: 'c', npm: 'c' })
    const running = market.runInstall()
    await settle()
    expect(market.installingNpm).toBe('c')
    shell.emit('install_progress', { message: '正在执行 npm install（官方源），可能需要 1-3 分钟...', npm_name: 'c', phase: 'installing' })
    shell.emit('install_progress', { message: 'other', npm_name: 'd', phase: 'installing' })
    expect(market.install.progress).toBe('正在执行 npm install（官方源），可能需要 1-3 分钟...')
    finish(ok('已安装 c 到 /p/web'))
    await running
    expect(shell.calls.find((c) => c.cmd === 'install_plugin').args).toEqual({ npmName: 'c', targetDir: '/p/web' })
    expect(shell.calls.find((c) => c.cmd === 'scan_plugins').args).toEqual({ directory: '/p/web' })
    expect(inventory.plugins.map((p) => p.manifest.id)).toEqual(['c'])
    expect(market.install.open).toBe(false)
    expect(market.installingNpm).toBe(null)
    expect((await toasts()).at(-1)).toEqual(['success', '「c」已安装到 /p/web，列表已刷新'])

  })

  it('tells a failure by a toast and keeps it in the open dialog until it closes, npm\'s report apart', async () => {
    const report = 'npm error code ETIMEDOUT\nnpm error network request to http://127.0.0.1:9/c failed'
    let finish
    installFakeShell({ list_install_targets: ok(['/p/web']), install_plugin: () => new Promise((resolve) => (finish = resolve)) })
    await market.openInstall({ name: 'c', npm: 'c' })
    let running = market.runInstall()
    await settle()
    finish(fail(`其他错误: npm install 失败: ${report}`))
    await running
    expect(market.install.open).toBe(true)
    expect(market.install.running).toBe('')
    expect(market.install.failure).toEqual({ summary: '其他错误: npm install 失败', detail: report })
    expect(await toasts()).toEqual([['error', `其他错误: npm install 失败: ${report}`]])
    ;(await import('../../src/kit/index.js')).useToast().clear()
    market.install.open = false
    await settle(2)
    expect(market.install.failure).toBe(null)

    // Closed while npm runs.
    await market.openInstall({ name: 'c', npm: 'c' })
    running = market.runInstall()
    await settle()
    market.install.open = false
    finish(fail(`其他错误: npm install 失败: ${report}`))
    await running
    expect(market.install.failure).toBe(null)
    expect(await toasts()).toEqual([['error', `其他错误: npm install 失败: ${report}`]])
  })

  it.each([
    ['npm install 超时（5 分钟）', { summary: 'npm install 超时（5 分钟）', detail: '' }],
    ['其他错误: npm install 失败: ', { summary: '其他错误: npm install 失败: ', detail: '' }],
    ['a\nb\nc', { summary: 'a', detail: 'b\nc' }],
  ])('splits the failure %j', (text, parts) => {
    expect(splitInstallFailure(text)).toEqual(parts)
  })
})

describe('market panel', () => {
  // The first import compiles the components, once, outside each case's time limit.
  beforeAll(async () => {
    await import('../../src/components/market/MarketPanel.vue')
  }, 60000)

  let wrapper
  afterEach(() => {
    wrapper?.unmount()
    document.body.innerHTML = ''
    removeFakeShell()
  })

  async function mountPanel(records, plugins = []) {
    vi.resetModules()
    preferReducedMotion()
    const pinia = createPinia()
    setActivePinia(pinia)
    const { useMarketStore } = await import('../../src/store/market.js')
    const { useInventoryStore } = await import('../../src/store/inventory.js')
    useMarketStore().marketPlugins = records
    useInventoryStore().plugins = plugins
    const MarketPanel = (await import('../../src/components/market/MarketPanel.vue')).default
    wrapper = mount(MarketPanel, { global: { plugins: [pinia] }, attachTo: document.body })
    await settle(2)
    return useMarketStore()
  }

  it('shows catalog texts as text and tags installed and updatable records', async () => {
    await mountPanel(
      [
        { name: '<b>bold', desc_zh: '<img src=x onerror=alert(1)>', npm: 'bold' },
        { name: '@scope/pkg-a', npm: '@scope/pkg-a' },
      ],
      [plugin('@scope/pkg-a', { update_available: true, latest_version: '2.0.0' })],
    )
    const cards = wrapper.findAll('[data-testid="market-card"]')
    // The updatable record comes first.
    expect(cards[0].find('h3').text()).toBe('pkg-a')
    expect(cards[0].text()).toContain('已安装')
    expect(cards[0].text()).toContain('可更新')
    expect(cards[0].text()).not.toContain('安装到')
    expect(cards[1].find('h3').text()).toBe('<b>bold')
    expect(cards[1].find('img').exists()).toBe(false)
    expect(cards[1].text()).toContain('<img src=x onerror=alert(1)>')
  })

  it('shows the empty state with a retry and the no-result state with a reset', async () => {
    await mountPanel([])
    expect(wrapper.find('[data-testid="market-empty"]').exists()).toBe(true)
    await wrapper.find('[data-testid="market-empty"] button').trigger('click')
    expect(wrapper.emitted('refresh-market')).toHaveLength(1)
    wrapper.unmount()

    const market = await mountPanel([{ name: 'a' }])
    market.search = 'nothing'
    await settle(2)
    expect(wrapper.find('[data-testid="market-count"]').text()).toBe('找到 0 个插件')
    await wrapper.find('[data-testid="market-no-result"] button').trigger('click')
    expect(market.search).toBe('')
    expect(wrapper.findAll('[data-testid="market-card"]')).toHaveLength(1)
  })
})
