import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, plugin, removeFakeShell, settle } from './support/fakeShell.js'

const CONFIG = { plugin_directory: '/home/u/.zyq/profiles/default', auto_check_updates: true }

// Fresh modules per test: the bridge keeps its subscriptions for the page's
// life, so a test must not see the listeners of the one before.
let useStores
beforeEach(async () => {
  vi.resetModules()
  const { useAppStore } = await import('../../src/store/app.js')
  const { useInventoryStore } = await import('../../src/store/inventory.js')
  const { useMarketStore } = await import('../../src/store/market.js')
  const { useSelfUpdateStore } = await import('../../src/store/selfUpdate.js')
  const { useSettingsStore } = await import('../../src/store/settings.js')
  useStores = () => ({
    app: useAppStore(),
    inventory: useInventoryStore(),
    market: useMarketStore(),
    selfUpdate: useSelfUpdateStore(),
    settings: useSettingsStore(),
  })
  ;(await import('../../src/i18n/index.js')).setLocale('zh')
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeShell()
  vi.restoreAllMocks()
})

describe('loading and saving', () => {
  it('keeps the config when loading fails and never rejects', async () => {
    installFakeShell({ get_config: fail('读取失败') })
    const store = useStores().settings
    store.config = { plugin_directory: '/old' }
    await expect(store.loadConfig()).resolves.toBeUndefined()
    expect(store.config).toEqual({ plugin_directory: '/old' })
    expect(console.error).toHaveBeenCalledWith('加载配置失败', '读取失败')
  })

  it('empties the market when the catalog fails', async () => {
    installFakeShell({ list_catalog_plugins: fail('x') })
    const store = useStores().market
    store.marketPlugins = [{ name: 'old' }]
    await store.fetchMarket()
    expect(store.marketPlugins).toEqual([])
  })

  it('saves the whole record and keeps the old copy on failure', async () => {
    const shell = installFakeShell({ update_config: ok(null) })
    const store = useStores().settings
    await store.saveConfig(CONFIG)
    expect(shell.calls.at(-1)).toEqual({ cmd: 'update_config', args: { newConfig: CONFIG } })
    expect(store.config).toEqual(CONFIG)

    installFakeShell({ update_config: fail('磁盘已满') })
    await expect(store.saveConfig({ plugin_directory: '/other' })).rejects.toBe('磁盘已满')
    expect(store.config).toEqual(CONFIG)
  })
})

describe('scans and checks', () => {
  it('replaces the list, stamps the time and reloads the settings the scan may have changed', async () => {
    const shell = installFakeShell({
      scan_plugins: ok([plugin('a')]),
      get_config: ok({ plugin_directory: '/picked' }),
    })
    const { inventory: store, settings } = useStores()
    const list = await store.scanPlugins('/picked')
    expect(list.map((p) => p.manifest.id)).toEqual(['a'])
    expect(store.plugins).toHaveLength(1)
    expect(store.lastScanTime).toMatch(/^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/)
    expect(settings.config).toEqual({ plugin_directory: '/picked' })
    expect(shell.commands()).toEqual(['scan_plugins', 'get_config'])
    expect(shell.calls[0].args).toEqual({ directory: '/picked' })
    expect(store.isScanning).toBe(false)
  })

  it.each([
    ['autoScanPlugins', 'auto_scan_plugins', '扫描出错了', '扫描出错了'],
    ['autoScanPlugins', 'auto_scan_plugins', '', '自动扫描失败'],
    ['checkAllUpdates', 'check_updates', '网络不可用', '网络不可用'],
    ['checkAllUpdates', 'check_updates', '', '检查更新失败'],
  ])('%s failing with %j shows %j and rejects', async (action, cmd, text, shown) => {
    installFakeShell({ [cmd]: fail(text) })
    const store = useStores().inventory
    store.plugins = [plugin('kept')]
    store.lastScanTime = 'before'
    await expect(store[action]()).rejects.toBe(text)
    expect(store.errorMessage).toBe(shown)
    expect(store.plugins.map((p) => p.manifest.id)).toEqual(['kept'])
    expect(store.lastScanTime).toBe('before')
    expect(store.isScanning || store.isCheckingUpdates).toBe(false)
  })

  it('derives the updatable and regular lists without the agent core', () => {
    installFakeShell()
    const store = useStores().inventory
    store.plugins = [
      plugin('zyq-agent-core', { manifest: { type: 'agent-core' }, update_available: true }),
      plugin('a', { update_available: true }),
      plugin('b'),
    ]
    expect(store.regularPlugins.map((p) => p.manifest.id)).toEqual(['a', 'b'])
    expect(store.updatablePlugins.map((p) => p.manifest.id)).toEqual(['a'])
  })

  it('replaces only the first matching record on a single check', async () => {
    installFakeShell({ check_single_update: ok(plugin('a', { update_available: true, latest_version: '2.0.0' })) })
    const store = useStores().inventory
    store.plugins = [plugin('a'), plugin('b'), plugin('a')]
    await store.checkSingleUpdate('a')
    expect(store.plugins.map((p) => p.update_available)).toEqual([true, false, false])
    await store.checkSingleUpdate('missing')
    expect(store.plugins).toHaveLength(3)
  })

  it('installs, then rescans the target, ignoring a failed rescan', async () => {
    const shell = installFakeShell({ install_plugin: ok('installed'), scan_plugins: fail('scan broke') })
    const { market: store, inventory } = useStores()
    inventory.plugins = [plugin('kept')]
    const pending = store.installPlugin('@scope/pkg', '/profile')
    expect(store.installingNpm).toBe('@scope/pkg')
    await expect(pending).resolves.toBe('installed')
    expect(store.installingNpm).toBeNull()
    expect(inventory.plugins.map((p) => p.manifest.id)).toEqual(['kept'])
    expect(shell.calls.slice(0, 2)).toEqual([
      { cmd: 'install_plugin', args: { npmName: '@scope/pkg', targetDir: '/profile' } },
      { cmd: 'scan_plugins', args: { directory: '/profile' } },
    ])
  })

  it('stamps the last scan time after the rescan that follows an install or an uninstall', async () => {
    installFakeShell({ install_plugin: ok('installed'), scan_plugins: ok([plugin('a'), plugin('b')]), get_config: ok(CONFIG), uninstall_plugin: ok(null) })
    const { market, inventory } = useStores()
    inventory.lastScanTime = '2026/1/1 08:00:00'
    vi.useFakeTimers({ toFake: ['Date'] })
    try {
      vi.setSystemTime(new Date(2026, 0, 2, 9, 30, 5))
      await market.installPlugin('b', '/profile')
      expect(inventory.lastScanTime).toBe('2026/1/2 09:30:05')
      vi.setSystemTime(new Date(2026, 0, 2, 9, 31, 7))
      await inventory.uninstallPlugin('a')
      expect(inventory.lastScanTime).toBe('2026/1/2 09:31:07')
    } finally {
      vi.useRealTimers()
    }
  })

  // A scan reads the disk only; what a check found stays with each plugin
  // whose installed version did not change, whichever way the scan came.
  it('keeps the known update of every plugin whose version a rescan did not change', async () => {
    const checked = (id, version, extra = {}) =>
      plugin(id, { manifest: { current_version: version }, update_available: true, latest_version: '2.0.0', download_url: `http://127.0.0.1:9/${id}.zip`, release_notes: 'notes', sha256: 'ab', ...extra })
    const scanned = [plugin('same'), plugin('moved', { manifest: { current_version: '2.0.0' } }), plugin('failed'), plugin('new')]
    const rescans = [
      ['scanPlugins', (stores) => stores.inventory.scanPlugins('/p')],
      ['autoScanPlugins', (stores) => stores.inventory.autoScanPlugins()],
      ['installPlugin', (stores) => stores.market.installPlugin('new', '/p')],
    ]
    for (const [name, rescan] of rescans) {
      setActivePinia(createPinia())
      installFakeShell({ scan_plugins: ok(scanned), auto_scan_plugins: ok(scanned), install_plugin: ok('ok'), get_config: ok(CONFIG) })
      const stores = useStores()
      stores.inventory.plugins = [
        checked('same', '1.0.0'),
        checked('moved', '1.0.0'),
        plugin('failed', { check_error: 'GitHub 限流' }),
      ]
      await rescan(stores)
      const rows = stores.inventory.plugins.map((p) => [p.manifest.id, p.manifest.current_version, p.update_available, p.latest_version, p.download_url ?? null, p.check_error ?? null])
      expect(rows, name).toEqual([
        ['same', '1.0.0', true, '2.0.0', 'http://127.0.0.1:9/same.zip', null],
        ['moved', '2.0.0', false, null, null, null],
        ['failed', '1.0.0', false, null, null, 'GitHub 限流'],
        ['new', '1.0.0', false, null, null, null],
      ])
      expect(stores.inventory.updatablePlugins.map((p) => p.manifest.id), name).toEqual(['same'])
    }
  })

  it('does not rescan after a failed install', async () => {
    const shell = installFakeShell({ install_plugin: fail('npm 退出码 1') })
    const store = useStores().market
    await expect(store.installPlugin('pkg', '/profile')).rejects.toBe('npm 退出码 1')
    expect(shell.commands()).toEqual(['install_plugin'])
    expect(store.installingNpm).toBeNull()
  })
})

describe('updates', () => {
  it('runs one update at a time per plugin and records the new version', async () => {
    let finish
    const shell = installFakeShell({ update_plugin: () => new Promise((resolve) => (finish = resolve)) })
    const store = useStores().inventory
    store.plugins = [plugin('a', { update_available: true, latest_version: '2.0.0' })]

    const first = store.updatePlugin('a')
    expect(store.isUpdating('a')).toBe(true)
    expect(store.getUpdateProgress('a')).toEqual({ plugin_id: 'a', phase: 'starting', percent: 0, message: '确认更新...' })
    await expect(store.updatePlugin('a', true)).resolves.toBeUndefined()
    await settle()
    expect(shell.calls.filter((c) => c.cmd === 'update_plugin')).toEqual([
      { cmd: 'update_plugin', args: { pluginId: 'a', force: false } },
    ])

    finish(ok('2.0.0'))
    await expect(first).resolves.toBe('2.0.0')
    expect(store.plugins[0].manifest.current_version).toBe('2.0.0')
    expect(store.plugins[0].latest_version).toBe('2.0.0')
    expect(store.plugins[0].update_available).toBe(false)
    expect(store.isUpdating('a')).toBe(false)
    expect(store.getUpdateProgress('a')).toBeUndefined()
  })

  it('lets another plugin update meanwhile and cleans up after a failure', async () => {
    installFakeShell({ update_plugin: (args) => (args.pluginId === 'b' ? fail('ZYQ 正在运行') : ok('3.0.0')) })
    const store = useStores().inventory
    store.plugins = [plugin('a'), plugin('b')]
    const results = await Promise.allSettled([store.updatePlugin('a'), store.updatePlugin('b', true)])
    expect(results.map((r) => r.value ?? r.reason)).toEqual(['3.0.0', 'ZYQ 正在运行'])
    expect(store.plugins[1].manifest.current_version).toBe('1.0.0')
    expect(store.updatingPlugins.size).toBe(0)
    expect(store.updateProgressMap.size).toBe(0)
    expect(console.error).toHaveBeenCalledWith('更新插件失败', 'ZYQ 正在运行')
  })

  it('removes an uninstalled plugin and switches one on or off', async () => {
    const shell = installFakeShell({ uninstall_plugin: ok(null), set_plugin_enabled: ok(null) })
    const store = useStores().inventory
    store.plugins = [plugin('a'), plugin('b')]
    await store.setPluginEnabled('b', false)
    await store.uninstallPlugin('a')
    expect(store.plugins.map((p) => [p.manifest.id, p.manifest.enabled])).toEqual([['b', false]])
    expect(shell.calls.map((c) => c.args)).toEqual([{ pluginId: 'b', enabled: false }, { pluginId: 'a' }])
  })
})

describe('events', () => {
  async function started(replies = {}) {
    const shell = installFakeShell({
      get_auto_update_state: ok({ available: false, current_version: '1.14.1' }),
      get_catalog_trust: ok({ sig_valid: null, source: 'none' }),
      ...replies,
    })
    const stores = useStores()
    stores.app.setupEventListeners()
    await settle()
    return { shell, ...stores }
  }

  it('subscribes to every event and asks for the current states', async () => {
    const { shell } = await started()
    expect(shell.calls.filter((c) => c.cmd === '__listen').map((c) => c.args.event)).toEqual([
      'update_progress',
      'npm_taken_plugins',
      'npm_undo_kept',
      'auto_update_check',
      'auto_update_progress',
      'auto_update_done',
      'catalog_status',
    ])
    expect(shell.commands()).toContain('get_auto_update_state')
    expect(shell.commands()).toContain('get_catalog_trust')
  })

  it('subscribes once when the start-up runs again', async () => {
    const { shell, app } = await started()
    app.setupEventListeners()
    await settle()
    shell.emit('catalog_status', { sig_valid: false, source: 'website' })
    expect(console.warn).toHaveBeenCalledTimes(1)
    expect(shell.commands().filter((c) => c === 'get_catalog_trust')).toHaveLength(2)
  })

  it('stores progress for any plugin id', async () => {
    const { shell, inventory } = await started()
    const payload = { plugin_id: 'x', phase: 'download', percent: 40, message: '下载中' }
    shell.emit('update_progress', payload)
    expect(inventory.getUpdateProgress('x')).toEqual(payload)
  })

  // An npm run of the program (an update's, an install's, a bundle's) took
  // plugin folders it did not install: one warning names each with its
  // backup, in the page's language; a payload naming none shows nothing.
  it.each([
    [
      'zh',
      'npm 移除了插件 zyq-manual，原文件夹已备份到 /p/.updater_backups/zyq-manual_1' +
        '；npm 替换了插件 zyq-notes，原文件夹已备份到 /p/.updater_backups/zyq-notes_1',
    ],
    [
      'en',
      'npm removed the plugin zyq-manual; its folder was backed up to /p/.updater_backups/zyq-manual_1' +
        '; npm replaced the plugin zyq-notes; its old folder was backed up to /p/.updater_backups/zyq-notes_1',
    ],
  ])('warns in %s of the plugins an npm run took', async (locale, text) => {
    ;(await import('../../src/i18n/index.js')).setLocale(locale)
    const { shell } = await started()
    const toast = (await import('../../src/kit/index.js')).useToast()
    toast.clear()
    shell.emit('npm_taken_plugins', { plugins: [] })
    shell.emit('npm_taken_plugins', {
      plugins: [
        { id: 'zyq-manual', change: 'removed', backup: '/p/.updater_backups/zyq-manual_1' },
        { id: 'zyq-notes', change: 'replaced', backup: '/p/.updater_backups/zyq-notes_1' },
      ],
    })
    await settle()
    expect(toast.toasts.map((t) => [t.type, t.text])).toEqual([['warn', text]])
  })

  // The start left a profile changed after a killed npm run as it found it
  // and kept the run's undo copy aside: the page names each such copy once,
  // also when the start-up runs again; none shows nothing.
  it.each([
    [[{ profile: '/p', copy: '/p/.npm-undo-kept-Ab12Cd' }],
      ['配置目录 /p 在上次中断的 npm 安装之后已有改动，该次安装未撤销，以免丢失之后的改动；撤销副本已保留在 /p/.npm-undo-kept-Ab12Cd']],
    [[{ profile: '/p/x', copy: '/p/.x.update-kept-Ab12Cd', kind: 'update-folder' }],
      ['插件目录 /p/x 在上次中断的更新之后有该次更新之外的内容，已恢复旧版本，以免丢失这些内容；原有内容已保留在 /p/.x.update-kept-Ab12Cd']],
    [[], []],
  ])('warns once of the undo copies %j the start kept aside', async (copies, texts) => {
    ;(await import('../../src/i18n/index.js')).setLocale('zh')
    const toast = (await import('../../src/kit/index.js')).useToast()
    toast.clear()
    const { app } = await started({ get_kept_undo_copies: ok(copies) })
    app.setupEventListeners()
    await settle()
    expect(toast.toasts.map((t) => [t.type, t.text])).toEqual(texts.map((text) => ['warn', text]))
  })

  // A settling in the running program kept something aside (an undo copy,
  // or what an undo took out with later work in it): the page names each as
  // it happens, in the words of its kind.
  it('warns of what a settling in the running program kept aside', async () => {
    ;(await import('../../src/i18n/index.js')).setLocale('zh')
    const { shell } = await started()
    const toast = (await import('../../src/kit/index.js')).useToast()
    toast.clear()
    shell.emit('npm_undo_kept', {
      kept: [
        { profile: '/p', copy: '/p/.npm-undo-kept-Ab12Cd', kind: 'npm-run' },
        { profile: '/p', copy: '/p/.npm-kept-aside-Ef34Gh', kind: 'npm-entries' },
      ],
    })
    await settle()
    expect(toast.toasts.map((t) => [t.type, t.text])).toEqual([
      ['warn', '配置目录 /p 在上次中断的 npm 安装之后已有改动，该次安装未撤销，以免丢失之后的改动；撤销副本已保留在 /p/.npm-undo-kept-Ab12Cd'],
      ['warn', '撤销配置目录 /p 中中断的 npm 安装时，要移除的内容中有无法确认为该次安装所放入、或在其结束后才改动的内容，未予删除，以免丢失；这些内容已移出并保留在 /p/.npm-kept-aside-Ef34Gh'],
    ])
  })

  // An update's npm run took another plugin folder (kept as a backup and
  // named in the warning): once the update ends, well or not, the list is
  // read again so the taken plugin is no longer offered. Updates whose run
  // took nothing, and what other runs took before, rescan nothing.
  it.each([
    ['ends well', ok('2.0.0')],
    ['fails after its npm run', fail('其他错误: 记录写入失败')],
  ])('reads the plugin folder again after an update whose npm run took plugins and %s', async (_, answer) => {
    const taken = { plugins: [{ id: 'y', change: 'removed', backup: '/p/.updater_backups/y_1' }] }
    let takes = false
    const { shell, inventory, settings } = await started({
      scan_plugins: ok([plugin('x', { manifest: { current_version: '2.0.0' } })]),
      get_config: ok(CONFIG),
      update_plugin: () => {
        if (takes) shell.emit('npm_taken_plugins', taken)
        return answer
      },
    })
    settings.config = CONFIG
    inventory.plugins = [plugin('x', { update_available: true, latest_version: '2.0.0' }), plugin('y')]
    const scans = () => shell.calls.filter((c) => c.cmd === 'scan_plugins').map((c) => c.args)
    const update = async () => {
      await inventory.updatePlugin('x').catch(() => {})
      await settle()
    }

    // What a bundle's run took before the update is no part of it.
    shell.emit('npm_taken_plugins', taken)
    await update()
    expect(scans()).toEqual([])

    takes = true
    await update()
    expect(scans()).toEqual([{ directory: CONFIG.plugin_directory }])
    expect(inventory.plugins.map((p) => p.manifest.id)).toEqual(['x'])
  })

  // The page loaded again while an update ran: its end reaches this page as
  // the last progress event only.
  it('reads the plugin folder again when an update it did not start completes', async () => {
    const updated = plugin('x', { manifest: { name: 'X', current_version: '2.0.0' } })
    const { shell, inventory, settings } = await started({ scan_plugins: ok([updated, plugin('y')]), auto_scan_plugins: ok([updated, plugin('y')]), get_config: ok(CONFIG) })
    settings.config = CONFIG
    inventory.plugins = [plugin('x', { manifest: { name: 'X' }, update_available: true, latest_version: '2.0.0' }), plugin('y')]
    const toast = (await import('../../src/kit/index.js')).useToast()
    toast.clear()
    shell.emit('update_progress', { plugin_id: 'x', phase: 'extract', percent: 75, message: '正在解压更新包...' })
    await settle()
    expect(shell.commands()).not.toContain('scan_plugins')
    shell.emit('update_progress', { plugin_id: 'x', phase: 'complete', percent: 100, message: '更新完成！' })
    await settle()
    expect(shell.calls.filter((c) => c.cmd === 'scan_plugins').map((c) => c.args)).toEqual([{ directory: CONFIG.plugin_directory }])
    expect(inventory.plugins.map((p) => [p.manifest.id, p.manifest.current_version, p.update_available])).toEqual([
      ['x', '2.0.0', false],
      ['y', '1.0.0', false],
    ])
    expect(toast.toasts.map((t) => [t.type, t.text])).toEqual([['success', '「X」已更新到 v2.0.0']])

    // An update this page runs reports for itself.
    const scans = () => shell.commands().filter((c) => c === 'scan_plugins').length
    inventory.updatingPlugins.add('y')
    shell.emit('update_progress', { plugin_id: 'y', phase: 'complete', percent: 100, message: '更新完成！' })
    await settle()
    expect(scans()).toBe(1)

    // Without a configured folder the program finds the plugins itself.
    inventory.updatingPlugins.delete('y')
    settings.config = { plugin_directory: '' }
    shell.emit('update_progress', { plugin_id: 'y', phase: 'complete', percent: 100, message: '更新完成！' })
    await settle()
    expect([scans(), shell.commands().filter((c) => c === 'auto_scan_plugins').length]).toEqual([1, 1])
  })

  it('follows the background self-update from check to done', async () => {
    const { shell, selfUpdate: store } = await started({ get_auto_update_state: fail('not yet') })
    shell.emit('auto_update_progress', { percent: 10 })
    shell.emit('auto_update_done', { temp_path: '/tmp/x' })
    expect(store.autoUpdateState).toBeNull()
    expect(store.showAutoUpdateFloat).toBe(false)

    shell.emit('auto_update_check', { available: true, current_version: '1.14.1', latest_version: '1.15.0' })
    expect(store.autoUpdateState).toMatchObject({ available: true, latest_version: '1.15.0', download_phase: 'idle', temp_path: null })
    expect(store.showAutoUpdateFloat).toBe(true)

    shell.emit('auto_update_progress', {})
    expect(store.autoUpdateState).toMatchObject({ download_percent: 0, download_phase: 'download', download_message: '' })
    store.showAutoUpdateFloat = false
    shell.emit('auto_update_done', { temp_path: '/run/user/1/zyq/setup', version: '1.15.0' })
    expect(store.autoUpdateState).toMatchObject({
      is_downloaded: true,
      download_percent: 100,
      download_phase: 'done',
      download_message: '下载完成，请安装',
      temp_path: '/run/user/1/zyq/setup',
    })
    expect(store.autoUpdateInstallPath).toBe('/run/user/1/zyq/setup')
    expect(store.showAutoUpdateFloat).toBe(true)
  })

  it('shows the float at start when a downloaded update is waiting', async () => {
    const { selfUpdate: store } = await started({
      get_auto_update_state: ok({ available: true, is_downloaded: true, temp_path: '/tmp/setup' }),
    })
    expect(store.showAutoUpdateFloat).toBe(true)
    expect(store.autoUpdateInstallPath).toBe('/tmp/setup')
  })

  it.each([
    [{ sig_valid: false, source: 'website' }, true],
    [{ sig_valid: true, source: 'website' }, false],
    [{ sig_valid: null, source: 'none' }, false],
  ])('catalog status %j warns: %s', async (payload, warns) => {
    const { shell, market: store } = await started()
    shell.emit('catalog_status', payload)
    expect(store.catalogStatus).toEqual(payload)
    expect(console.warn).toHaveBeenCalledTimes(warns ? 1 : 0)
  })

  it('takes the trust record asked at start and keeps its state when that fails', async () => {
    let { market: store } = await started({ get_catalog_trust: ok({ sig_valid: false, source: 'cache' }) })
    expect(store.catalogStatus).toEqual({ sig_valid: false, source: 'cache' })
    setActivePinia(createPinia())
    ;({ market: store } = await started({ get_catalog_trust: fail('x') }))
    expect(store.catalogStatus).toBeNull()
  })
})

describe('preview mode', () => {
  it('rejects commands, resolves guarded subscriptions and refuses the deep-link one', async () => {
    const { settings, inventory } = useStores()
    await settings.loadConfig()
    expect(settings.config).toBeNull()
    await expect(inventory.autoScanPlugins()).rejects.toBeInstanceOf(Error)
    expect(inventory.errorMessage).not.toBe('')
    const { eventApi, commandApi } = await import('../../src/api/index.js')
    const off = await eventApi.onUpdateProgress(() => {})
    expect(off()).toBeUndefined()
    await expect(commandApi.onDeepLinkAction(() => {})).rejects.toBeInstanceOf(Error)
  })

  it('refuses bundle prechecks and installs with their own texts', async () => {
    const { bundleApi } = await import('../../src/api/index.js')
    await expect(bundleApi.previewBundle('b')).rejects.toThrow('浏览器预览模式不支持组合包预检，请在桌面端使用')
    await expect(bundleApi.installBundle('b')).rejects.toThrow('浏览器预览模式不支持组合包安装，请在桌面端使用')
    await expect(bundleApi.cancelInstall('t')).resolves.toBe(false)
  })
})

describe('self-update', () => {
  it('asks for the program version once and stays empty when that fails', async () => {
    const shell = installFakeShell({ __app_version: ok('1.14.1') })
    const { selfUpdate } = useStores()
    selfUpdate.loadAppVersion()
    selfUpdate.loadAppVersion()
    await settle()
    expect(selfUpdate.appVersion).toBe('1.14.1')
    expect(shell.commands()).toEqual(['__app_version'])

    setActivePinia(createPinia())
    installFakeShell({ __app_version: fail('x') })
    const again = useStores().selfUpdate
    again.loadAppVersion()
    await settle()
    expect(again.appVersion).toBe('')
  })
})
