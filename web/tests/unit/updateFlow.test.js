import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, plugin, removeFakeShell } from './support/fakeShell.js'

let inventory
let confirm
let toasts
let answers

// Each confirm takes the next scripted answer and records its title.
beforeEach(async () => {
  vi.resetModules()
  const { useInventoryStore } = await import('../../src/store/inventory.js')
  const kit = await import('../../src/kit/index.js')
  ;(await import('../../src/i18n/index.js')).setLocale('en')
  setActivePinia(createPinia())
  inventory = useInventoryStore()
  answers = []
  confirm = vi.spyOn(kit.useConfirm(), 'confirm').mockImplementation(async () => answers.shift() ?? false)
  toasts = []
  const toast = kit.useToast()
  for (const kind of ['success', 'error', 'text', 'warn']) {
    vi.spyOn(toast, kind).mockImplementation((text) => toasts.push([kind, text]))
  }
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => removeFakeShell())

const noWait = async () => {}
const updatable = (id, extra = {}) => plugin(id, { update_available: true, latest_version: '2.0.0', ...extra })
const confirmTitles = () => confirm.mock.calls.map(([options]) => options.title)
const confirmTypes = () => confirm.mock.calls.map(([options]) => options.type)
const updateCalls = (shell) => shell.calls.filter((c) => c.cmd === 'update_plugin').map((c) => c.args)

describe('update flow', () => {
  // Each case: what the shell answers, how the user answers, what is sent.
  const cases = [
    {
      name: 'product not running: one confirm, update without force',
      replies: { is_zyq_running: ok(false) },
      answers: [true],
      titles: ['Update confirmation'],
      types: ['warn'],
      sent: [{ pluginId: 'a', force: false }],
      toast: ['success', '"a" updated to v2.0.0'],
    },
    {
      name: 'a failing running check counts as not running',
      replies: { is_zyq_running: fail('boom') },
      answers: [true],
      titles: ['Update confirmation'],
      sent: [{ pluginId: 'a', force: false }],
    },
    {
      name: 'declined: nothing is sent',
      replies: { is_zyq_running: ok(false) },
      answers: [false],
      titles: ['Update confirmation'],
      sent: [],
    },
    {
      name: 'running, plain kill stops two: update without force',
      replies: { is_zyq_running: ok(true), kill_zyq_processes: ok(2) },
      answers: [true],
      titles: ['⚠️ ZYQ is running'],
      sent: [{ pluginId: 'a', force: false }],
      toast: ['success', 'Killed 2 ZYQ process(es)'],
    },
    {
      name: 'running, kill stops none, elevation declined, continue anyway: force',
      replies: { is_zyq_running: ok(true), kill_zyq_processes: ok(0) },
      answers: [true, false, true],
      titles: ['⚠️ ZYQ is running', '⚠️ ZYQ is running', '⚠️ ZYQ is running'],
      types: ['warn', 'warn', 'warn'],
      sent: [{ pluginId: 'a', force: true }],
    },
    {
      name: 'running, kill fails, user gives up: nothing is sent',
      replies: { is_zyq_running: ok(true), kill_zyq_processes: fail('denied') },
      answers: [true, false],
      titles: ['⚠️ ZYQ is running', '⚠️ ZYQ is running'],
      sent: [],
      toast: ['error', 'denied'],
    },
  ]
  for (const c of cases) {
    it(c.name, async () => {
      const shell = installFakeShell({ ...c.replies, update_plugin: ok('2.0.0') })
      inventory.plugins = [updatable('a')]
      answers = [...c.answers]
      await inventory.runUpdateFlow(inventory.plugins[0], noWait)
      expect(confirmTitles()).toEqual(c.titles)
      if (c.types) expect(confirmTypes()).toEqual(c.types)
      expect(updateCalls(shell)).toEqual(c.sent)
      if (c.toast) expect(toasts).toContainEqual(c.toast)
    })
  }

  it('elevated kill: polls until the product is gone, then updates without force', async () => {
    let polls = 0
    const shell = installFakeShell({
      is_zyq_running: () => ok(polls++ < 3),
      kill_zyq_processes: ok(0),
      kill_zyq_processes_elevated: ok(0),
      update_plugin: ok('2.0.0'),
    })
    inventory.plugins = [updatable('a')]
    answers = [true, true]
    const waits = []
    await inventory.runUpdateFlow(inventory.plugins[0], async (ms) => waits.push(ms))
    expect(shell.commands()).toContain('kill_zyq_processes_elevated')
    expect(waits).toEqual([1500, 1500, 1500])
    expect(updateCalls(shell)).toEqual([{ pluginId: 'a', force: false }])
  })

  it('elevated kill that never ends the product gives up after 27 polls and offers to force', async () => {
    const shell = installFakeShell({
      is_zyq_running: ok(true),
      kill_zyq_processes: ok(0),
      kill_zyq_processes_elevated: ok(0),
      update_plugin: ok('2.0.0'),
    })
    inventory.plugins = [updatable('a')]
    answers = [true, true, false]
    const waits = []
    await inventory.runUpdateFlow(inventory.plugins[0], async (ms) => waits.push(ms))
    expect(waits).toHaveLength(27)
    expect(toasts.map(([kind]) => kind)).toContain('error')
    expect(confirm.mock.calls.at(-1)[0].confirmText).toBe('Continue anyway (not recommended)')
    expect(updateCalls(shell)).toEqual([])
  })

  it('a refused update shows the native text', async () => {
    installFakeShell({ is_zyq_running: ok(false), update_plugin: fail('其他错误: 未找到下载地址') })
    inventory.plugins = [updatable('a')]
    answers = [true]
    await inventory.runUpdateFlow(inventory.plugins[0], noWait)
    expect(toasts).toContainEqual(['error', '其他错误: 未找到下载地址'])
    expect(inventory.isUpdating('a')).toBe(false)
  })
})

describe('a second start of the same update', () => {
  it('is dropped without a word and counts as not done', async () => {
    let release
    const shell = installFakeShell({
      is_zyq_running: ok(false),
      update_plugin: () => new Promise((resolve) => (release = resolve)).then(() => fail('下载失败')),
    })
    inventory.plugins = [updatable('a')]
    answers = [true, true]
    const first = inventory.runUpdateFlow(inventory.plugins[0], noWait)
    await vi.waitFor(() => expect(inventory.isUpdating('a')).toBe(true))
    await expect(inventory.runUpdateFlow(inventory.plugins[0], noWait)).resolves.toBe(false)
    expect(toasts).toEqual([])
    release()
    await expect(first).resolves.toBe(false)
    expect(toasts).toEqual([['error', '下载失败']])
    expect(updateCalls(shell)).toHaveLength(1)
  })
})

describe('installed filters', () => {
  it('orders chips by count, filters by category and puts updatable records first', async () => {
    const { categoryCounts, installedRows } = await import('../../src/store/inventory.js')
    const list = [
      plugin('a', { category: 'tools' }),
      plugin('b', { category: 'ai' }),
      updatable('c', { category: 'ai' }),
      plugin('d'),
      plugin('e', { category: 'tools' }),
      plugin('f', { category: 'web' }),
    ]
    expect(categoryCounts(list)).toEqual([
      { category: 'tools', count: 2 },
      { category: 'ai', count: 2 },
      { category: 'web', count: 1 },
    ])
    expect(installedRows(list, null).map((p) => p.manifest.id)).toEqual(['c', 'a', 'b', 'd', 'e', 'f'])
    expect(installedRows(list, 'ai').map((p) => p.manifest.id)).toEqual(['c', 'b'])
    expect(installedRows(list, 'none')).toEqual([])
  })

  it('choosing the chosen category again clears it', () => {
    inventory.chooseInstalledCategory('ai')
    expect(inventory.installedCategory).toBe('ai')
    inventory.chooseInstalledCategory('ai')
    expect(inventory.installedCategory).toBe(null)
  })
})
