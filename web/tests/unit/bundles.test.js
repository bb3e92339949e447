import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'

const server = (serverId, extra = {}) => ({ serverId, name: serverId, transport: 'stdio', command: 'npx', args: [], envKeys: [], optional: false, description: '', ...extra })

const BUNDLE = {
  id: 'writer-kit',
  name: 'Writer kit',
  description: '写作<b>套件</b>',
  tags: ['docs'],
  mode: '',
  plugins: [
    { pluginRef: 'zyq-notes', required: true },
    { pluginRef: '@acme/zyq-git', required: false },
  ],
  mcpServers: [server('files', { args: ['-y', '@acme/files server', '--root=/tmp/a b'], envKeys: ['API_TOKEN'] }), server('remote', { transport: 'streamable-http', command: '' })],
  skills: [{ skillId: 'outline', name: 'Outline', source: 'builtin', scope: 'session', optional: false }],
}
const PLAIN = { id: 'plain', name: '', description: '', tags: [], mode: 'preset', plugins: [{ pluginRef: 'solo', required: true }], mcpServers: [], skills: [], unsigned: true }

const item = (pluginRef, extra = {}) => ({ pluginRef, required: true, installed: false, currentVersion: null, action: 'install', conflicts: [], ...extra })
const PRECHECK = {
  bundle: BUNDLE,
  targetDir: '/home/u/.zyq/profiles/desktop',
  items: [
    item('zyq-notes', { installed: true, currentVersion: '1.2.0', action: 'skip' }),
    item('@acme/zyq-git', { required: false, installed: true, currentVersion: '0.9.0', action: 'overwrite', conflicts: [{ conflictWith: 'zyq-git-lite', reason: '同名命令', severity: 'warn' }, { conflictWith: 'old-git', reason: null, severity: null }] }),
  ],
  mcpServers: BUNDLE.mcpServers,
  skills: BUNDLE.skills,
  compatAllCompatible: false,
  hasBlockingConflict: false,
}

const progress = (stage, percent, extra = {}) => ({ taskId: 'bundle-20260101120000001', bundleId: 'writer-kit', stage, percent, message: `${stage} msg`, ...extra })

// An install whose reply the test gives when it chooses.
function pendingInstall() {
  const run = {}
  run.reply = () =>
    new Promise((resolve) => {
      run.finish = resolve
    })
  return run
}

beforeAll(async () => {
  await import('../../src/components/bundles/BundlesView.vue')
}, 60000)

let pinia
let store
let i18n
let toast
let wrapper
beforeEach(async () => {
  vi.resetModules()
  preferReducedMotion()
  i18n = await import('../../src/i18n/index.js')
  i18n.setLocale('zh')
  pinia = createPinia()
  setActivePinia(pinia)
  store = (await import('../../src/store/bundles.js')).useBundleStore()
  toast = (await import('../../src/kit/index.js')).useToast()
  toast.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  removeFakeShell()
  vi.restoreAllMocks()
  i18n.setLocale('zh')
})

const toasts = () => toast.toasts.map(({ type, text }) => [type, text])

describe('the bundle list', () => {
  it('loads once, keeps the list through a failed forced reload and loads again after a failed first load', async () => {
    let answers = [fail('网络错误: timeout'), ok([BUNDLE]), fail('网络错误: reset')]
    const shell = installFakeShell({ list_bundles: () => answers.shift() })
    await store.load()
    expect([store.loaded, store.list]).toEqual([false, []])
    expect(console.error).toHaveBeenCalledWith('[bundle] load failed:', '网络错误: timeout')

    await store.load()
    expect([store.loaded, store.list.map((b) => b.id)]).toEqual([true, ['writer-kit']])
    await store.load()
    expect(shell.commands()).toEqual(['list_bundles', 'list_bundles'])

    await store.load(true)
    expect([store.loaded, store.list.map((b) => b.id), store.loading]).toEqual([true, ['writer-kit'], false])
    expect(shell.calls.filter((c) => c.cmd === 'list_bundles')).toHaveLength(3)
  })
})

describe('the precheck', () => {
  it('shows the precheck rows, or the bundle plugins as new installs when it fails', async () => {
    const shell = installFakeShell({ preview_bundle: ({ id }) => (id === 'writer-kit' ? ok(PRECHECK) : fail('其他错误: 组合包不存在: plain')) })
    await store.openBundle(BUNDLE)
    expect(shell.calls.at(-1)).toEqual({ cmd: 'preview_bundle', args: { id: 'writer-kit' } })
    expect(store.rows.map((r) => r.action)).toEqual(['skip', 'overwrite'])
    expect([store.hasConflicts, store.blocking, store.previewing, store.detailOpen]).toEqual([true, false, false, true])

    await store.openBundle(PLAIN)
    expect(store.precheck).toBe(null)
    expect(store.rows).toEqual([item('solo')])
    expect([store.hasConflicts, store.unsigned, store.canInstall]).toEqual([false, true, true])
    expect(console.error).toHaveBeenCalledWith('[bundle] preview failed:', '其他错误: 组合包不存在: plain')
    expect(toasts()).toEqual([])
  })

  it('drops a precheck that answers after another bundle was opened', async () => {
    let answerFirst
    installFakeShell({
      preview_bundle: ({ id }) => (id === 'writer-kit' ? new Promise((resolve) => (answerFirst = resolve)) : ok({ ...PRECHECK, bundle: PLAIN, items: [item('solo')] })),
    })
    const first = store.openBundle(BUNDLE)
    await settle()
    await store.openBundle(PLAIN)
    answerFirst(ok(PRECHECK))
    await first
    expect([store.current.id, store.rows.map((r) => r.pluginRef), store.previewing]).toEqual(['plain', ['solo'], false])
  })

  it('names in the preset tip the folder the precheck reports, and no folder without one', async () => {
    const { presetTip } = await import('../../src/store/bundles.js')
    const folder = '/home/u/.config/zyq-plugin-updater/preset-suggestions'
    const cases = [
      ['zh', { ...PRECHECK, presetFolder: folder }, `文件（${folder}），由会话`],
      ['en', { ...PRECHECK, presetFolder: folder }, `file is generated (${folder}) for sessions`],
      ['zh', null, '生成「会话预设建议」文件，由会话'],
      ['en', { ...PRECHECK, presetFolder: null }, 'file is generated for sessions'],
    ]
    for (const [language, precheck, expected] of cases) {
      i18n.setLocale(language)
      const tip = presetTip(precheck)
      expect(tip).toContain(expected)
      expect(tip).not.toContain('APPDATA')
    }
  })

  it('refuses the install of a bundle with a blocking conflict', async () => {
    installFakeShell({ preview_bundle: ok({ ...PRECHECK, hasBlockingConflict: true }) })
    await store.openBundle(BUNDLE)
    expect([store.blocking, store.canInstall]).toEqual([true, false])
  })
})

describe('the install', () => {
  async function startInstall(reply) {
    const run = pendingInstall()
    const shell = installFakeShell({ preview_bundle: ok(PRECHECK), install_bundle: run.reply, cancel_bundle_install: ok(true), scan_plugins: ok([]) })
    await store.watchProgress()
    await store.openBundle(BUNDLE)
    const done = store.install()
    await settle()
    return { shell, run, done, finish: async (r = reply) => (run.finish(r), await done) }
  }

  it('follows only the progress of its own task and drops events after it settled', async () => {
    const { shell, finish } = await startInstall(ok({ taskId: 'bundle-20260101120000001', bundleId: 'writer-kit', status: 'cancelled', message: '安装已取消（未做任何改动）', plugins: [] }))
    expect(store.installing).toBe(true)
    // The cancel waits for the task id of the first event.
    store.cancel()
    expect(shell.commands()).not.toContain('cancel_bundle_install')

    shell.emit('bundle_progress', progress('precheck', 5))
    shell.emit('bundle_progress', progress('download', 50, { taskId: 'bundle-other' }))
    shell.emit('bundle_progress', progress('download', 60, { bundleId: 'other-kit' }))
    expect(store.progress).toEqual(progress('precheck', 5))
    shell.emit('bundle_progress', progress('verify', 90))
    expect(store.progress.percent).toBe(90)

    store.cancel()
    expect(store.cancelRequested).toBe(true)
    await settle()
    expect(shell.calls.filter((c) => c.cmd === 'cancel_bundle_install')).toEqual([{ cmd: 'cancel_bundle_install', args: { taskId: 'bundle-20260101120000001' } }])

    await finish()
    shell.emit('bundle_progress', progress('cancelled', 100))
    expect([store.installing, store.progress, store.detailOpen, store.failure, store.cancelRequested]).toEqual([false, null, true, '', false])
    expect(toasts()).toEqual([['warn', '已取消安装']])
    expect(store.canInstall).toBe(true)
  })

  it('closes on a committed install and rescans the configured folder only', async () => {
    for (const [directory, scans] of [
      ['/home/u/.zyq/profiles/desktop', [{ cmd: 'scan_plugins', args: { directory: '/home/u/.zyq/profiles/desktop' } }]],
      ['', []],
    ]) {
      ;(await import('../../src/store/settings.js')).useSettingsStore().config = { plugin_directory: directory }
      toast.clear()
      const { shell, finish } = await startInstall(ok({ taskId: 't', bundleId: 'writer-kit', status: 'committed', message: '组合包「Writer kit」安装完成（2 个插件）', plugins: [] }))
      await finish()
      await settle()
      expect(shell.calls.filter((c) => c.cmd === 'scan_plugins')).toEqual(scans)
      expect([store.detailOpen, store.installing]).toEqual([false, false])
      expect(toasts()).toEqual([['success', '组合包「Writer kit」安装完成，列表已刷新']])
    }
  })

  it.each([
    ['a rolled-back reply', ok({ status: 'rolled_back', message: 'b 安装失败: E404；已回滚到安装前状态' }), 'b 安装失败: E404；已回滚到安装前状态', true, []],
    ['a failure reply without a message', ok({ status: 'failed', message: '' }), '组合包安装失败', false, []],
    ['a native rejection after a rollback', fail('其他错误: b 安装失败: E404；已回滚到安装前状态'), '其他错误: b 安装失败: E404；已回滚到安装前状态', true, [['error', '组合包安装失败']]],
    ['a native rejection before any change', fail('其他错误: 组合包内没有有效的插件引用'), '其他错误: 组合包内没有有效的插件引用', false, [['error', '组合包安装失败']]],
  ])('shows %s in the dialog and blocks a second try until reopened', async (_, reply, text, rolledBack, shown) => {
    const { finish } = await startInstall(reply)
    await finish()
    expect([store.failure, store.rolledBack, store.detailOpen, store.canInstall]).toEqual([text, rolledBack, true, false])
    expect(toasts()).toEqual(shown)
    await store.openBundle(BUNDLE)
    expect([store.failure, store.rolledBack, store.canInstall]).toEqual(['', false, true])
  })

  it('reads a refusal of the preview mode as "Error: ..."', async () => {
    store.current = BUNDLE
    await store.install()
    expect(store.failure).toBe('Error: 浏览器预览模式不支持组合包安装，请在桌面端使用')
    expect(store.rolledBack).toBe(false)
  })
})

describe('the stage line', () => {
  it.each([
    ['zh', 'verify', '校验：verify msg'],
    ['en', 'verify', 'Verify：verify msg'],
    ['zh', 'unpack', 'unpack：unpack msg'],
    ['en', 'rollback', 'Rollback：rollback msg'],
  ])('%s %s', async (language, stage, line) => {
    const { progressLine } = await import('../../src/store/bundles.js')
    i18n.setLocale(language)
    expect(progressLine(progress(stage, 10))).toBe(line)
    expect(progressLine(null)).toBe('')
  })
})

describe('the skill line', () => {
  it.each([
    [{ source: 'builtin', scope: 'session' }, 'builtin · session'],
    [{ source: 'builtin', scope: '' }, 'builtin'],
    [{ scope: 'global' }, 'global'],
    [{ source: null, scope: undefined }, ''],
  ])('%j', async (skill, line) => {
    const { skillLine } = await import('../../src/store/bundles.js')
    expect(skillLine(skill)).toBe(line)
  })
})

describe('the bundles view', () => {
  async function mountView() {
    const BundlesView = (await import('../../src/components/bundles/BundlesView.vue')).default
    wrapper = mount(BundlesView, { global: { plugins: [pinia] }, attachTo: document.body })
    // The plugin table loads the list when its tab is first chosen.
    store.load()
    await settle()
  }
  const q = (sel) => document.body.querySelector(sel)
  const qa = (sel) => [...document.body.querySelectorAll(sel)]

  it.each([
    ['zh', ['已是最新', '覆盖'], '可选', '冲突', '未签名', '需手动配置', '2 个插件', ['1 个插件']],
    ['en', ['Up to date', 'Overwrite'], 'Optional', 'Conflict', 'Unsigned', 'Manual setup', '2 plugins', ['1 plugin']],
  ])('lists, prechecks and shows what the install adds (%s)', async (language, states, optional, conflict, unsigned, manual, count, plainMetrics) => {
    i18n.setLocale(language)
    installFakeShell({ list_bundles: ok([BUNDLE, PLAIN]), preview_bundle: ok(PRECHECK) })
    await mountView()
    const cards = qa('[data-testid="bundle-card"]')
    expect(cards.map((c) => c.dataset.bundleId)).toEqual(['writer-kit', 'plain'])
    // Remote texts stay text.
    expect(cards[0].querySelector('b')).toBe(null)
    expect(cards[0].textContent).toContain('写作<b>套件</b>')
    expect(cards[0].textContent).toContain(count)
    expect(cards[0].querySelector('[data-testid="bundle-unsigned"]')).toBe(null)
    expect(cards[1].querySelector('[data-testid="bundle-unsigned"]').textContent.trim()).toBe(unsigned)
    // No MCP servers and no skills: neither count.
    expect([...cards[1].querySelectorAll('.bundle-card__metric')].map((el) => el.textContent)).toEqual(plainMetrics)

    cards[0].querySelector('[data-testid="bundle-preview"]').click()
    await settle()
    const rows = qa('[data-testid="bundle-plugin-row"]')
    expect(rows.map((r) => r.querySelector('.tag:last-child').textContent.trim())).toEqual(states)
    expect(rows[1].textContent).toContain(optional)
    expect(rows[1].textContent).toContain('v0.9.0')
    const conflictTag = [...rows[1].querySelectorAll('.tag--danger')].find((el) => el.textContent.trim() === conflict)
    expect(conflictTag.getAttribute('title')).toBe('zyq-git-lite: 同名命令\nold-git')
    expect(q('[data-testid="bundle-conflict-warn"]')).not.toBe(null)

    const mcp = qa('[data-testid="bundle-mcp-row"]')
    expect(mcp[0].querySelector('[data-testid="bundle-mcp-command"]').textContent).toBe('npx')
    expect(qa('[data-testid="bundle-mcp-arg"]').map((el) => el.textContent)).toEqual(['-y', '@acme/files server', '--root=/tmp/a b'])
    expect(mcp[0].textContent).toContain('API_TOKEN')
    expect(mcp[1].textContent).toContain(`streamable-http · ${manual}`)
    expect(qa('[data-testid="bundle-skill-row"]')[0].textContent).toContain('builtin · session')
    expect(q('[data-testid="bundle-install"]').disabled).toBe(false)
  })

  it('shows the progress with its stage, enables the cancel on the first event and hears nothing after unmounting', async () => {
    const run = pendingInstall()
    const shell = installFakeShell({ list_bundles: ok([BUNDLE]), preview_bundle: ok(PRECHECK), install_bundle: run.reply, cancel_bundle_install: ok(true) })
    await mountView()
    q('[data-testid="bundle-preview"]').click()
    await settle()
    q('[data-testid="bundle-install"]').click()
    await settle()
    expect(q('[data-testid="bundle-cancel"]').disabled).toBe(true)
    expect(q('[data-testid="bundle-close"]').disabled).toBe(true)
    shell.emit('bundle_progress', progress('verify', 90, { message: '正在校验安装结果…' }))
    await settle()
    expect(q('[data-testid="bundle-progress"]').textContent).toContain('校验：正在校验安装结果…')
    expect(q('[data-testid="bundle-cancel"]').disabled).toBe(false)
    q('[data-testid="bundle-cancel"]').click()
    await settle()
    expect(shell.calls.filter((c) => c.cmd === 'cancel_bundle_install').map((c) => c.args)).toEqual([{ taskId: 'bundle-20260101120000001' }])

    run.finish(ok({ status: 'cancelled', message: '检测到取消请求；已回滚到安装前状态', plugins: [] }))
    await settle()
    // The toast tells it; the dialog keeps no block of its own for it.
    expect(q('[data-testid="bundle-result"]')).toBe(null)
    expect(toasts()).toEqual([['warn', '已取消安装']])
    expect(q('[data-testid="bundle-progress"]')).toBe(null)

    wrapper.unmount()
    wrapper = null
    await settle()
    expect(shell.calls.filter((c) => c.cmd === '__unlisten').map((c) => c.args.event)).toEqual(['bundle_progress'])
  })

  it('offers a retry on an empty list that loads again', async () => {
    let answers = [fail('网络错误'), ok([PLAIN])]
    installFakeShell({ list_bundles: () => answers.shift() })
    await mountView()
    expect(q('[data-testid="bundle-empty"]')).not.toBe(null)
    q('[data-testid="bundle-retry"]').click()
    await settle()
    expect(qa('[data-testid="bundle-card"]')).toHaveLength(1)
    expect(q('[data-testid="bundle-card"]').textContent).toContain('暂无描述')
  })
})
