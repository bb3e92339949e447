import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { fail, installFakeShell, ok, plugin, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'

const MAIN_COMMANDS = new Set(['get_config', 'list_catalog_plugins', 'auto_scan_plugins', 'check_updates'])

function replies(overrides = {}) {
  return {
    get_config: ok({ plugin_directory: '/p' }),
    list_catalog_plugins: ok([{ name: 'market-a' }]),
    get_auto_update_state: ok({ available: false }),
    get_catalog_trust: ok({ sig_valid: null, source: 'none' }),
    auto_scan_plugins: ok([plugin('a'), plugin('b')]),
    check_updates: ok([plugin('a', { update_available: true }), plugin('b')]),
    ...overrides,
  }
}

let wrapper
async function startApp(shellReplies) {
  const shell = shellReplies === null ? null : installFakeShell(shellReplies)
  vi.resetModules()
  const App = (await import('../../src/components/App.vue')).default
  const pinia = createPinia()
  wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body })
  await settle()
  const { useInventoryStore } = await import('../../src/store/inventory.js')
  const { useSettingsStore } = await import('../../src/store/settings.js')
  return { shell, inventory: useInventoryStore(pinia), settings: useSettingsStore(pinia) }
}

const mainCommands = (shell) => shell.commands().filter((c) => MAIN_COMMANDS.has(c))
const testid = (id) => document.querySelector(`[data-testid="${id}"]`)

// The first import compiles every component of the page; it happens once,
// outside the time limit of each case.
beforeAll(async () => {
  await import('../../src/components/App.vue')
}, 60000)

beforeEach(() => {
  preferReducedMotion()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  removeFakeShell()
  vi.restoreAllMocks()
})

describe('start-up', () => {
  it('loads settings and catalog, subscribes, scans, checks, then follows deep links', async () => {
    const { shell, inventory } = await startApp(replies())
    const cmds = shell.commands()
    expect(mainCommands(shell)).toEqual(['get_config', 'list_catalog_plugins', 'auto_scan_plugins', 'get_config', 'check_updates'])
    expect(cmds.indexOf('__listen')).toBeGreaterThan(cmds.indexOf('list_catalog_plugins'))
    expect(cmds.indexOf('__listen')).toBeLessThan(cmds.indexOf('auto_scan_plugins'))
    const deepLink = shell.calls.findIndex((c) => c.cmd === '__listen' && c.args.event === 'deep-link-action')
    expect(deepLink).toBeGreaterThan(cmds.indexOf('check_updates'))
    // The bundles tab hears install progress once the plugin table is shown.
    expect(shell.calls.filter((c) => c.cmd === '__listen').map((c) => c.args.event)).toContain('bundle_progress')
    expect(inventory.updatablePlugins.map((p) => p.manifest.id)).toEqual(['a'])
    expect(testid('plugin-table')).not.toBeNull()
    expect(testid('loading')).toBeNull()
    expect(console.log).toHaveBeenCalledWith('[ZYQ] boot completed, plugins:', 2, 'market:', 1)
  })

  it('skips the update check when the scan finds nothing and shows the empty state', async () => {
    const { shell } = await startApp(replies({ auto_scan_plugins: ok([]), list_catalog_plugins: ok([]) }))
    expect(mainCommands(shell)).not.toContain('check_updates')
    expect(testid('empty').textContent).toContain('还没有发现插件')
  })

  it('goes on without settings when they fail to load', async () => {
    const { shell, settings } = await startApp(replies({ get_config: fail('坏了') }))
    expect(settings.config).toBeNull()
    expect(mainCommands(shell)).toContain('check_updates')
  })

  it('shows the scan failure above the market with a retry that scans again', async () => {
    const { shell, inventory } = await startApp(replies({ auto_scan_plugins: fail('未找到 ZYQ 安装目录') }))
    expect(mainCommands(shell)).not.toContain('check_updates')
    const alert = testid('error-alert')
    expect(alert.textContent).toContain('未找到 ZYQ 安装目录')
    expect(testid('plugin-table')).not.toBeNull()

    shell.calls.length = 0
    alert.querySelector('button').click()
    await settle()
    expect(shell.commands()[0]).toBe('auto_scan_plugins')
    expect(inventory.errorMessage).toBe('未找到 ZYQ 安装目录')
    // Told by an error toast, and kept in the alert with its retry.
    expect(testid('error-alert').textContent).toContain('未找到 ZYQ 安装目录')
    expect([...document.querySelectorAll('.w-toast--error')].map((el) => el.textContent.trim())).toEqual(['未找到 ZYQ 安装目录'])
  })

  it('shows the check failure but keeps the scanned list', async () => {
    const { inventory } = await startApp(replies({ check_updates: fail('GitHub 限流') }))
    expect(inventory.plugins).toHaveLength(2)
    expect(testid('error-alert').textContent).toContain('GitHub 限流')
  })

  it('warns about a rejected catalog signature only when it is exactly false', async () => {
    await startApp(replies({ get_catalog_trust: ok({ sig_valid: false, source: 'cache' }) }))
    expect(testid('sig-warning').textContent).toContain('官方插件目录签名验证失败')
    wrapper.unmount()
    await startApp(replies({ get_catalog_trust: ok({ sig_valid: null, source: 'none' }) }))
    expect(testid('sig-warning')).toBeNull()
  })

  it('ends on the error alert over the empty state in a plain browser', async () => {
    await startApp(null)
    expect(testid('error-alert')).not.toBeNull()
    expect(testid('empty')).not.toBeNull()
    expect(console.error).not.toHaveBeenCalledWith('[ZYQ] Boot failed:', expect.anything())
  })
})

describe('english', () => {
  beforeEach(() => localStorage.setItem('zyq-updater-locale', 'en'))
  const noCjk = (text) => expect(text).not.toMatch(/[\u3400-\u9fff]/)

  it('tags built-in and system plugins and labels every category in English', async () => {
    await startApp(
      replies({
        list_catalog_plugins: ok([{ name: 'market-a', category: 'language' }]),
        auto_scan_plugins: ok([plugin('zyq-agent-core', { manifest: { type: 'agent-core' } }), plugin('a', { bundled: true, category: 'language' })]),
        check_updates: ok([plugin('zyq-agent-core', { manifest: { type: 'agent-core' } }), plugin('a', { bundled: true, category: 'language' })]),
      }),
    )
    const table = testid('plugin-table')
    const tags = [...table.querySelectorAll('.tag')].map((el) => [el.textContent, el.getAttribute('title')])
    expect(tags).toContainEqual(['Built-in', 'Preinstalled with ZYQ and managed by it'])
    expect(tags).toContainEqual(['System', 'ZYQ system component'])
    expect(table.textContent).toContain('Language')
    noCjk(table.textContent)
  })

  it('counts one plugin and many in the header', async () => {
    for (const [found, counts] of [
      [[plugin('a')], ['1 Market', '1 Plugin']],
      [[plugin('a'), plugin('b', { update_available: true, latest_version: '2.0.0' })], ['1 Market', '2 Plugins', '1 Updatable']],
    ]) {
      await startApp(replies({ auto_scan_plugins: ok(found), check_updates: ok(found) }))
      expect([...testid('header-counts').children].map((el) => el.textContent.trim())).toEqual(counts)
      wrapper.unmount()
    }
  })

  it('keeps the start-up failure block\'s own texts in English and tells the preview mode in English', async () => {
    const { inventory } = await startApp(replies({ auto_scan_plugins: () => new Promise(() => {}) }))
    inventory.errorMessage = 'boom'
    await settle()
    expect(testid('start-error').textContent).toBe('启动失败boom重试')
    wrapper.unmount()
    removeFakeShell()
    await startApp(null)
    expect(testid('error-alert').textContent).toContain('Desktop bridge unavailable (browser preview mode)')
    // The language switch names the other language in its own script, and
    // says which language that is.
    noCjk(document.body.textContent.replace('中文', ''))
    expect(testid('header-locale').getAttribute('lang')).toBe('zh')
  })
})

describe('deep links and flows', () => {
  it('asks for a first scan before checking from a deep link', async () => {
    const { shell } = await startApp(replies({ auto_scan_plugins: ok([]) }))
    shell.emit('deep-link-action', 'check-updates')
    await settle()
    expect(mainCommands(shell).filter((c) => c === 'check_updates')).toEqual([])
    expect(document.querySelector('.w-toast--warn').textContent).toContain('请先扫描插件目录')
  })

  it('counts updatable plugins after a deep-link check', async () => {
    const { shell } = await startApp(replies())
    shell.emit('deep-link-action', 'check-updates')
    await settle()
    expect(document.querySelector('.w-toast--text').textContent).toContain('发现 1 个可更新插件')
    // Each plugin updates from its own card: the summary holds the counts only.
    const summary = testid('installed-view').querySelector('.installed__summary')
    expect([...summary.children].map((el) => el.textContent)).toEqual(['共 2 个插件', '1 个可更新'])
    shell.emit('deep-link-action', 'something-else')
    await settle()
    expect(document.querySelectorAll('.w-toast')).toHaveLength(1)
  })

  it('scans again from the empty state and reports the result', async () => {
    let found = []
    const { shell } = await startApp(replies({ auto_scan_plugins: () => ok(found), list_catalog_plugins: ok([]) }))
    found = [plugin('a')]
    testid('empty').querySelector('button').click()
    await settle()
    expect(document.querySelector('.w-toast--success').textContent).toContain('自动扫描完成')
    expect(mainCommands(shell).filter((c) => c === 'auto_scan_plugins')).toHaveLength(2)
  })
})
