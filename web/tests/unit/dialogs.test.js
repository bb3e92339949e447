import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'
import { setLocale } from '../../src/i18n/index.js'
import { MIRROR_REGISTRY } from '../../src/api/endpoints.js'
import { checkForm, emptyForm, registryChoiceOf, registryValueFor } from '../../src/components/settings/settingsForm.js'
import { FIX_GUIDE, searchGuide, statusLook } from '../../src/components/repair/fixGuide.js'

const CONFIG = {
  proxy_base_url: '',
  plugin_directory: '/home/u/.zyq/profiles/web',
  auto_check_updates: false,
  backup_before_update: true,
  install_registry: MIRROR_REGISTRY,
  server_host: 'h',
  server_port: 2222,
  server_user: 'u',
  server_key: 'k',
  server_remote_dir: 'r',
  server_zyq_dir: 'z',
  server_update_cmd: 'c',
}

const DIALOGS = ['settings/SettingsDialog.vue', 'repair/RepairDialog.vue', 'server/ServerPanel.vue', 'mcp/McpDialog.vue']

// The first import compiles the components; it happens once, outside the
// time limit of each case.
beforeAll(async () => {
  for (const path of DIALOGS) await import(`../../src/components/${path}`)
}, 60000)

let wrapper
let pinia
beforeEach(() => {
  vi.resetModules()
  preferReducedMotion()
  setLocale('zh')
  pinia = createPinia()
  setActivePinia(pinia)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  removeFakeShell()
  vi.restoreAllMocks()
  vi.useRealTimers()
  setLocale('zh')
})

async function mountDialog(path, props = { modelValue: true }) {
  const component = (await import(path)).default
  wrapper = mount(component, { props, global: { plugins: [pinia] }, attachTo: document.body })
  await settle()
  return wrapper
}

const toasts = async () => (await import('../../src/kit/index.js')).useToast().toasts.map((t) => [t.type, t.text])
const byTestId = (id) => document.querySelector(`[data-testid="${id}"]`)

describe('settings form checks', () => {
  it('checks the proxy, the custom registry and the port without changing them', () => {
    const cases = [
      { change: {}, choice: 'official', expected: [] },
      { change: { proxy_base_url: ' http://127.0.0.1:8080 ' }, choice: 'official', expected: [] },
      { change: { proxy_base_url: 'HTTP://proxy' }, choice: 'official', expected: ['proxy'] },
      { change: { install_registry: 'ftp://x' }, choice: 'custom', expected: ['registry'] },
      { change: { install_registry: 'ftp://x' }, choice: 'mirror', expected: [] },
      { change: { install_registry: 'https://' }, choice: 'custom', expected: ['registry'] },
      { change: { install_registry: 'https://http://127.0.0.1:4873' }, choice: 'custom', expected: ['registry'] },
      { change: { install_registry: 'http://127.0.0.1:4873' }, choice: 'custom', expected: [] },
      { change: { install_registry: ' https://registry.example.com/npm/ ' }, choice: 'custom', expected: [] },
      { change: { install_registry: '' }, choice: 'custom', expected: [] },
      ...[0, 65536, 80.5, '', null].map((port) => ({ change: { server_port: port }, choice: 'official', expected: ['port'] })),
      { change: { server_port: 65535 }, choice: 'official', expected: [] },
    ]
    for (const c of cases) {
      const form = { ...emptyForm(), ...c.change }
      const before = { ...form }
      expect(Object.keys(checkForm(form, c.choice)), JSON.stringify(c)).toEqual(c.expected)
      expect(form).toEqual(before)
    }
    expect(checkForm({ ...emptyForm(), server_port: 0 }, 'official').port).toBe('端口需为 1-65535 的整数')
    expect(checkForm({ ...emptyForm(), install_registry: 'ftp://x' }, 'custom').registry).toBe('自定义安装源必须以 http:// 或 https:// 开头')
    expect(checkForm({ ...emptyForm(), install_registry: 'https://http://x' }, 'custom').registry).toBe(
      '自定义安装源须是一个带主机名的地址，如 https://registry.example.com/',
    )
  })

  it('maps the registry value to the choice and back', () => {
    expect([registryChoiceOf(''), registryChoiceOf(MIRROR_REGISTRY), registryChoiceOf('https://r.test/')]).toEqual(['official', 'mirror', 'custom'])
    expect(registryValueFor('official', MIRROR_REGISTRY)).toBe('')
    expect(registryValueFor('mirror', '')).toBe(MIRROR_REGISTRY)
    expect(registryValueFor('custom', MIRROR_REGISTRY)).toBe(MIRROR_REGISTRY)
    expect(registryValueFor('custom', '')).toBe('https://')
  })
})

describe('settings dialog', () => {
  it('loads the settings on opening and keeps Save off until they arrive', async () => {
    let answer
    const shell = installFakeShell({ get_config: () => new Promise((resolve) => (answer = resolve)) })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    const save = () => byTestId('settings-save')
    expect(save().disabled).toBe(true)
    answer(ok(CONFIG))
    await settle()
    expect(save().disabled).toBe(false)
    expect(wrapper.vm.registryChoice).toBe('mirror')
    expect(shell.commands()).toEqual(['get_config'])
  })

  it('never offers a save after a failed load', async () => {
    const shell = installFakeShell({ get_config: fail('IO错误: 权限不足') })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    expect(byTestId('settings-save').disabled).toBe(true)
    wrapper.vm.save()
    await settle()
    expect(wrapper.emitted('save')).toBeUndefined()
    expect(shell.commands()).toEqual(['get_config'])
    expect((await toasts()).at(-1)).toEqual(['error', 'IO错误: 权限不足'])
  })

  it('sends no test or sync while the settings are not loaded', async () => {
    const serverButtons = () =>
      [...document.querySelectorAll('.settings-actions button')].map((b) => {
        b.click()
        return b.disabled
      })
    // Not answered yet, then failed.
    const shell = installFakeShell({ get_config: () => new Promise(() => {}) })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    expect(serverButtons()).toEqual([true, true, true, true])
    await settle()
    expect(shell.commands()).toEqual(['get_config'])
    wrapper.unmount()
    const failed = installFakeShell({ get_config: fail('IO错误: 权限不足') })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    expect(serverButtons()).toEqual([true, true, true, true])
    await settle()
    expect(failed.commands()).toEqual(['get_config'])
  })

  it('saves a valid form through the App and closes only on success', async () => {
    installFakeShell({ get_config: ok(CONFIG) })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    wrapper.vm.form.proxy_base_url = 'socks://x'
    wrapper.vm.save()
    await settle(2)
    expect(wrapper.emitted('save')).toBeUndefined()
    expect(byTestId('settings-network-message').textContent).toBe('地址必须以 http:// 或 https:// 开头')

    wrapper.vm.form.proxy_base_url = ' https://proxy.test '
    wrapper.vm.save()
    const [record, done] = wrapper.emitted('save')[0]
    expect(record).toEqual({ ...CONFIG, proxy_base_url: ' https://proxy.test ' })
    done('其他错误: 保存失败')
    await settle(2)
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    wrapper.vm.save()
    wrapper.emitted('save')[1][1]()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  // Only the program can tell whether a folder is one: its refusal of the
  // plugin folder shows at that field, in the page's language, and the dialog
  // stays open with what was typed.
  it.each([
    ['zh', '~/.zyq/profiles/web', '其他错误: 路径不是绝对路径', '路径不是绝对路径，请填写完整路径（不支持 ~ 或相对路径）'],
    ['en', 'relative/dir', '其他错误: 路径不是绝对路径', 'The path is not absolute; enter the full path (no ~ or relative path)'],
    ['zh', '/home/u/missing', '其他错误: 目录不存在', '目录不存在'],
    ['en', '/home/u/missing', '其他错误: 目录不存在', 'The directory does not exist'],
    ['zh', '/home/u/notes.txt', '其他错误: 路径不是目录', '路径不是目录'],
    ['en', '/home/u/notes.txt', '其他错误: 路径不是目录', 'The path is not a directory'],
  ])('shows the refusal of the plugin folder at its field (%s, %s)', async (language, folder, refusal, message) => {
    const shell = installFakeShell({ get_config: ok(CONFIG), update_config: fail(refusal) })
    setLocale(language)
    const { useAppStore } = await import('../../src/store/app.js')
    const app = useAppStore()
    await mountDialog('../../src/components/settings/SettingsDialog.vue', { modelValue: true, onSave: app.saveSettings })
    expect(byTestId('settings-dir-message')).toBeNull()
    wrapper.vm.form.plugin_directory = folder
    wrapper.vm.save()
    await settle()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'update_config', args: { newConfig: { ...CONFIG, plugin_directory: folder } } })
    expect(byTestId('settings-dir-message').textContent).toBe(message)
    expect(document.getElementById('settings-plugin-dir').getAttribute('aria-invalid')).toBe('true')
    expect(wrapper.vm.form.plugin_directory).toBe(folder)
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
  })

  it('shows no field message for a failure of the save itself, and clears it on the next save', async () => {
    const replies = [fail('其他错误: 路径不是绝对路径'), fail('IO错误: 权限不足'), ok(null)]
    const shell = installFakeShell({ get_config: ok(CONFIG), update_config: () => replies.shift() })
    const { useAppStore } = await import('../../src/store/app.js')
    const app = useAppStore()
    await mountDialog('../../src/components/settings/SettingsDialog.vue', { modelValue: true, onSave: app.saveSettings })
    wrapper.vm.form.plugin_directory = 'plugins'
    wrapper.vm.save()
    await settle()
    expect(byTestId('settings-dir-message').textContent).toBe('路径不是绝对路径，请填写完整路径（不支持 ~ 或相对路径）')
    wrapper.vm.form.plugin_directory = CONFIG.plugin_directory
    wrapper.vm.save()
    await settle()
    expect(byTestId('settings-dir-message')).toBeNull()
    expect((await toasts()).at(-1)).toEqual(['error', 'IO错误: 权限不足'])
    wrapper.vm.save()
    await settle()
    expect(shell.commands()).toEqual(['get_config', 'update_config', 'update_config', 'update_config'])
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  it('writes the form before the server test and shows the bridge refusal', async () => {
    const shell = installFakeShell({ get_config: ok(CONFIG), update_config: ok(null) })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    const test = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('测试连接'))
    test.click()
    await settle()
    expect(shell.commands()).toEqual(['get_config', 'update_config', 'test_server_connection'])
    expect((await toasts()).at(-1)).toEqual(['error', 'Command test_server_connection not found'])
  })

  it('offers the first five changes of a new version and starts the update when accepted', async () => {
    const changelog = ['1', '2', '3', '4', '5', '6', '7']
    const shell = installFakeShell({ get_config: ok(CONFIG), check_self_update: ok({ available: true, current_version: '1.0.0', latest_version: '1.1.0', changelog }), self_update: ok('') })
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    const { useConfirm } = await import('../../src/kit/index.js')
    const confirm = useConfirm()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent.includes('检查更新')).click()
    await settle()
    expect(confirm.state.value.message).toBe('v1.1.0\n1\n2\n3\n4\n5')
    confirm.accept()
    await settle()
    expect(shell.commands().at(-1)).toBe('self_update')
    expect((await toasts()).at(-1)).toEqual(['success', '更新流程已启动，请按提示重启应用'])
  })

  // Only a manifest that was read says "up to date"; a check that learned
  // nothing shows why, and nothing is offered.
  it.each([
    ['zh', { check_error: '版本清单返回非成功状态: 404 Not Found' }, ['error', '未能检查程序更新：版本清单返回非成功状态: 404 Not Found']],
    ['en', { check_error: '版本清单缺少签名' }, ['error', 'Could not check for a program update: 版本清单缺少签名']],
    ['zh', { latest_version: '1.0.0' }, ['success', '已是最新版本 (v1.0.0)']],
    ['en', { latest_version: '0.9.0' }, ['success', 'Up to date (v1.0.0)']],
  ])('tells a check that learned nothing from one that found nothing newer (%s, %o)', async (language, fields, toast) => {
    const info = { available: false, current_version: '1.0.0', latest_version: null, changelog: [], release_url: null, is_mandatory: false, ...fields }
    const shell = installFakeShell({ get_config: ok(CONFIG), check_self_update: ok(info) })
    setLocale(language)
    await mountDialog('../../src/components/settings/SettingsDialog.vue')
    const label = language === 'zh' ? '检查更新' : 'Check for updates'
    ;[...document.querySelectorAll('button')].find((b) => b.textContent.includes(label)).click()
    await settle()
    expect(await toasts()).toEqual([toast])
    expect(shell.commands()).toEqual(['get_config', 'check_self_update'])
  })
})

describe('repair dialog', () => {
  it('finds guide entries by titles, causes and keywords in either language, never by steps', () => {
    const ids = (text) => searchGuide(text).map((e) => e.id)
    expect(FIX_GUIDE).toHaveLength(14)
    expect(ids('EACCES')).toEqual(['npm-cache', 'port-reserved'])
    expect(ids('3080')).toEqual(['port-3080', 'port-reserved'])
    expect(ids('npm view')).toEqual([])
    expect(ids('  ')).toHaveLength(14)
    expect(ids('LOCKS THE PLUGIN')).toEqual(['zyq-running-lock'])
    expect(ids('被锁')).toEqual(['zyq-running-lock'])
  })

  it('tags rows by status, anything unknown as an error', () => {
    expect([statusLook('ok').key, statusLook('warn').key, statusLook('fail').key, statusLook(undefined).tag]).toEqual([
      'repair.statusOk',
      'repair.statusWarn',
      'repair.statusError',
      'danger',
    ])
  })

  it('runs the check on request, lists its rows, and empties the list on failure', async () => {
    const rows = [
      { id: 'node', name: 'Node.js', status: 'ok', message: 'v20', fix_hint: '' },
      { id: 'npm', name: 'npm', status: 'warn', message: 'old', fix_hint: 'upgrade' },
      { id: 'dir', name: 'profiles', status: 'missing', message: 'none', fix_hint: '' },
    ]
    const shell = installFakeShell({ check_environment: ok(rows) })
    setLocale('en')
    await mountDialog('../../src/components/repair/RepairDialog.vue')
    expect(shell.commands()).toEqual([])
    expect(document.body.textContent).toContain('Click "Run check" to inspect the ZYQ environment')
    await wrapper.vm.runCheck()
    await settle(2)
    const tags = [...document.querySelectorAll('[data-testid="repair-row"] .tag')].map((el) => [el.textContent, el.className])
    expect(tags).toEqual([
      ['OK', 'tag tag--success'],
      ['Warning', 'tag tag--warn'],
      ['Error', 'tag tag--danger'],
    ])
    installFakeShell({ check_environment: fail('boom') })
    await wrapper.vm.runCheck()
    await settle(2)
    expect(document.querySelectorAll('[data-testid="repair-row"]')).toHaveLength(0)
  })

  it('expands one entry at a time in the current language', async () => {
    installFakeShell({})
    setLocale('en')
    await mountDialog('../../src/components/repair/RepairDialog.vue')
    const heads = () => [...document.querySelectorAll('[data-testid="guide-entry"] button')]
    heads()[0].click()
    await settle(2)
    heads()[1].click()
    await settle(2)
    expect(heads().map((b) => b.getAttribute('aria-expanded')).slice(0, 3)).toEqual(['false', 'true', 'false'])
    expect(document.querySelector('.repair-entry__cause').textContent).toMatch(/^Cause: Git-distributed/)
    heads()[1].click()
    await settle(2)
    expect(document.querySelector('.repair-entry__body')).toBeNull()
  })
})

describe('server panel', () => {
  const status = (extra = {}) => ({ running: true, port_open: true, port: 3081, pid: 42, process_name: '', url: 'http://127.0.0.1:3081', auth_url: '', message: 'ok', ...extra })

  async function openPanel(replies) {
    vi.useFakeTimers()
    const shell = installFakeShell(replies)
    const { useServerStore } = await import('../../src/store/server.js')
    const server = useServerStore()
    server.open()
    await vi.advanceTimersByTimeAsync(0)
    return { shell, server, statusCalls: () => shell.commands().filter((c) => c === 'server_status').length }
  }

  it('refreshes every 5 s while open and stops when closed', async () => {
    const { server, statusCalls } = await openPanel({ server_status: ok(status()) })
    expect(statusCalls()).toBe(1)
    await vi.advanceTimersByTimeAsync(15000)
    expect(statusCalls()).toBe(4)
    server.close()
    await vi.advanceTimersByTimeAsync(15000)
    expect(statusCalls()).toBe(4)
  })

  it('polls each second after a start until the port opens, then runs no timer while open', async () => {
    let round = 0
    const { shell, server, statusCalls } = await openPanel({
      server_status: () => ok(status({ port_open: round++ >= 5, running: round > 1 })),
      server_start: ok(''),
    })
    await server.run('start')
    // No port was open, so none is passed.
    expect(shell.calls.find((c) => c.cmd === 'server_start').args).toEqual({})
    expect((await toasts()).at(-1)).toEqual(['success', '服务器已启动'])
    const afterStart = statusCalls()
    await vi.advanceTimersByTimeAsync(4000)
    expect(statusCalls()).toBe(afterStart + 4)
    expect(server.status.port_open).toBe(true)
    await vi.advanceTimersByTimeAsync(30000)
    expect(statusCalls()).toBe(afterStart + 4)
  })

  it('gives up fast polling after ten rounds and runs no timer while open, until the next opening', async () => {
    const { server, statusCalls } = await openPanel({ server_status: ok(status({ port_open: false })), server_restart: ok('已重启') })
    await server.run('restart')
    expect((await toasts()).at(-1)).toEqual(['success', '已重启'])
    const afterRestart = statusCalls()
    await vi.advanceTimersByTimeAsync(10000)
    expect(statusCalls()).toBe(afterRestart + 10)
    await vi.advanceTimersByTimeAsync(30000)
    expect(statusCalls()).toBe(afterRestart + 10)
    server.close()
    server.open()
    await vi.advanceTimersByTimeAsync(5000)
    expect(statusCalls()).toBe(afterRestart + 12)
  })

  it.each(['start', 'restart'])('polls no more once the panel closed while a %s ran', async (kind) => {
    let answer
    const { server, statusCalls } = await openPanel({
      server_status: ok(status({ port_open: false })),
      [`server_${kind}`]: () => new Promise((resolve) => (answer = resolve)),
    })
    const running = server.run(kind)
    await vi.advanceTimersByTimeAsync(0)
    server.close()
    answer(ok(''))
    await running
    const afterClose = statusCalls()
    await vi.advanceTimersByTimeAsync(20000)
    expect(statusCalls()).toBe(afterClose)
  })

  it('passes the open port on restart and shows the native failure text', async () => {
    const { shell, server } = await openPanel({ server_status: ok(status()), server_restart: fail('其他错误: 端口被占用') })
    await server.run('restart')
    expect(shell.calls.find((c) => c.cmd === 'server_restart').args).toEqual({ port: 3081 })
    expect((await toasts()).at(-1)).toEqual(['error', '其他错误: 端口被占用'])
    expect(server.busy).toBe(false)
  })

  it('shows the address, the PID row and the unknown state', async () => {
    installFakeShell({ server_status: ok(status({ auth_url: 'http://127.0.0.1:3081/?token=t' })) })
    await mountDialog('../../src/components/server/ServerPanel.vue')
    expect(byTestId('server-address').textContent).toContain('token=t')
    expect(byTestId('server-pid').textContent).toBe('PID 42 · node')
    wrapper.unmount()
    installFakeShell({ server_status: fail('x') })
    await mountDialog('../../src/components/server/ServerPanel.vue')
    expect(byTestId('server-status').textContent).toBe('状态未知状态未知')
    expect(byTestId('server-address')).toBeNull()
    expect(document.body.textContent).toContain('默认端口 3081')
  })
})

describe('MCP dialog', () => {
  const LIST = {
    enabled: [
      { serverId: 'fs', name: 'Files', transport: 'stdio', command: null, args: ['-y', 'srv'], url: null, envKeys: [{ key: 'TOKEN', hasSecret: false }] },
      { serverId: 'web', name: 'Web', transport: 'http', command: null, args: null, url: 'http://127.0.0.1:9/mcp', envKeys: [] },
    ],
    disabled: [{ serverId: 'old', name: 'Old', transport: 'stdio', command: 'node', args: null, url: null, envKeys: [] }],
    configExists: true,
  }

  it('refuses every call in the preview mode with its own text', async () => {
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    expect(byTestId('mcp-no-config')).not.toBeNull()
    expect(byTestId('mcp-message').textContent).toBe('Error: MCP 面板需要桌面端')
  })

  it('shows command lines, probes, saves a typed value and keeps it across openings until saved', async () => {
    let hasSecret = false
    const shell = installFakeShell({
      mcp_list: () => ok({ ...LIST, enabled: [{ ...LIST.enabled[0], envKeys: [{ key: 'TOKEN', hasSecret }] }, LIST.enabled[1]] }),
      mcp_probe: ({ serverId }) => (serverId === 'fs' ? ok({ ok: true, detail: 'initialize ok', latencyMs: 12 }) : fail('连接失败')),
      mcp_save_env: () => {
        hasSecret = true
        return ok(true)
      },
      mcp_apply_config: ok(0),
    })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const lines = [...document.querySelectorAll('.mcp-card__line')].map((el) => el.textContent)
    expect(lines).toEqual([' -y srv', 'http://127.0.0.1:9/mcp'])
    // Only the server with keys shows the secret rows and their tip.
    expect(document.querySelectorAll('.mcp-env')).toHaveLength(1)

    const { useMcpStore } = await import('../../src/store/mcp.js')
    const mcp = useMcpStore()
    await mcp.probe('web')
    await settle(2)
    expect(byTestId('mcp-probe').textContent.trim()).toBe('✗ 连接失败 · 0ms')
    await mcp.probe('fs')
    await settle(2)
    expect(document.querySelectorAll('[data-testid="mcp-probe"]')).toHaveLength(1)
    expect(byTestId('mcp-probe').textContent.trim()).toBe('✓ initialize ok · 12ms')

    const input = document.querySelector('#mcp-fs-TOKEN')
    input.value = 's3cret'
    input.dispatchEvent(new Event('input'))
    await wrapper.setProps({ modelValue: false })
    await wrapper.setProps({ modelValue: true })
    await settle()
    expect(document.querySelector('#mcp-fs-TOKEN').value).toBe('s3cret')
    expect(byTestId('mcp-probe')).toBeNull()

    await mcp.saveKey('fs', 'TOKEN')
    await settle()
    expect(shell.calls.find((c) => c.cmd === 'mcp_save_env').args).toEqual({ serverId: 'fs', key: 'TOKEN', value: 's3cret' })
    expect(document.querySelector('#mcp-fs-TOKEN').value).toBe('')
    expect(document.querySelector('.mcp-env .tag--success').textContent).toBe('已加密保存')

    await mcp.apply()
    await settle(2)
    expect(byTestId('mcp-message').textContent).toBe('已写入 0 个环境变量到 zyq-mcp.json')
  })

  it('shows each probe as running until its own reply arrives, also with two at once', async () => {
    // A stdio probe may wait seconds for its server to stay up or fail.
    const replies = {}
    installFakeShell({ mcp_list: ok(LIST), mcp_probe: ({ serverId }) => new Promise((resolve) => (replies[serverId] = resolve)) })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const buttons = () => [...document.querySelectorAll('[data-testid="mcp-server"] button')].filter((b) => b.textContent.trim() === '探活')
    const running = () => buttons().map((b) => b.getAttribute('aria-busy') === 'true' && b.disabled)
    expect(running()).toEqual([false, false])

    buttons()[0].click()
    await settle()
    expect(running()).toEqual([true, false])
    buttons()[1].click()
    await settle()
    expect(running()).toEqual([true, true])

    replies.fs(ok({ ok: false, detail: '进程启动后立即退出（code=1），检查命令与参数', latencyMs: 8 }))
    await settle()
    expect(running()).toEqual([false, true])
    expect(byTestId('mcp-probe').textContent.trim()).toBe('✗ 进程启动后立即退出（code=1），检查命令与参数 · 8ms')
    replies.web(ok({ ok: true, detail: 'HTTP 200，MCP 端点可达', latencyMs: 5 }))
    await settle()
    expect(running()).toEqual([false, false])
    expect(byTestId('mcp-probe').textContent.trim()).toBe('✓ HTTP 200，MCP 端点可达 · 5ms')
  })

  it('a failed write of the configuration says so in a toast and in the footer', async () => {
    const refusal = '其他错误: 凭据库不可用 (no Secret Service)'
    installFakeShell({ mcp_list: ok(LIST), mcp_apply_config: fail(refusal) })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const { useMcpStore } = await import('../../src/store/mcp.js')
    await useMcpStore().apply()
    await settle(2)
    expect(byTestId('mcp-message').textContent).toBe(refusal)
    expect((await toasts()).at(-1)).toEqual(['error', refusal])
  })

  it('a failed save says so in a toast and beside the field, which keeps the typed value as not saved', async () => {
    const refusal = '其他错误: 凭据库不可用 (no Secret Service)'
    installFakeShell({ mcp_list: ok(LIST), mcp_save_env: fail(refusal) })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const { useMcpStore } = await import('../../src/store/mcp.js')
    const mcp = useMcpStore()
    const field = () => document.querySelector('#mcp-fs-TOKEN')
    field().value = 's3cret'
    field().dispatchEvent(new Event('input'))
    await mcp.saveKey('fs', 'TOKEN')
    await settle()

    expect(await toasts()).toEqual([['error', refusal]])
    expect(field().value).toBe('s3cret')
    expect(field().getAttribute('aria-invalid')).toBe('true')
    const failure = byTestId('mcp-save-failure')
    expect(failure.textContent).toBe(refusal)
    expect(failure.closest('.mcp-env').contains(field())).toBe(true)
    expect(field().getAttribute('aria-describedby')).toBe(failure.id)
    expect(document.querySelector('.mcp-env .tag--success')).toBeNull()

    // Typing again starts a new, not yet failed value.
    field().value = 's3cret2'
    field().dispatchEvent(new Event('input'))
    await settle()
    expect(byTestId('mcp-save-failure')).toBeNull()
    expect(field().hasAttribute('aria-invalid')).toBe(false)
  })

  it('switches servers off and on, and keeps the list when a switch fails, saying so in a toast and in the footer', async () => {
    const shell = installFakeShell({ mcp_list: ok(LIST), mcp_toggle: ({ enable }) => (enable ? ok(true) : fail('MCP 配置文件不是有效的 JSON')) })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const { useMcpStore } = await import('../../src/store/mcp.js')
    const mcp = useMcpStore()
    await mcp.toggle('old', true)
    expect(shell.calls.filter((c) => c.cmd === 'mcp_toggle').at(-1).args).toEqual({ serverId: 'old', enable: true })
    expect(shell.commands().filter((c) => c === 'mcp_list')).toHaveLength(2)
    expect(await toasts()).toEqual([])
    await mcp.toggle('fs', false)
    await settle(2)
    expect(shell.commands().filter((c) => c === 'mcp_list')).toHaveLength(2)
    expect(byTestId('mcp-message').textContent).toBe('MCP 配置文件不是有效的 JSON')
    expect(await toasts()).toEqual([['error', 'MCP 配置文件不是有效的 JSON']])
  })

  // A switch that would drop one of two different entries of a server is
  // refused by the program; the dialog says so in the page's language.
  const SAME_ID = '在 zyq-mcp.json 和 mcp-disabled.json 中各有一份且内容不同，'
  it.each([
    ['zh', true, `服务 my fs ${SAME_ID}未启用（请先手动删除不需要的一份）`],
    ['zh', false, `服务 my fs ${SAME_ID}未禁用（请先手动删除不需要的一份）`],
    ['en', true, 'Server my fs is in both zyq-mcp.json and mcp-disabled.json with different entries; it was not enabled (first delete by hand the copy you do not need)'],
    ['en', false, 'Server my fs is in both zyq-mcp.json and mcp-disabled.json with different entries; it was not disabled (first delete by hand the copy you do not need)'],
  ])('shows the refusal to switch a server whose id both files hold (%s, enable %s)', async (language, enable, message) => {
    const refusal = `其他错误: 服务 my fs ${SAME_ID}${enable ? '未启用' : '未禁用'}（请先手动删除不需要的一份）`
    const shell = installFakeShell({ mcp_list: ok(LIST), mcp_toggle: fail(refusal) })
    setLocale(language)
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    const { useMcpStore } = await import('../../src/store/mcp.js')
    await useMcpStore().toggle('my fs', enable)
    await settle(2)
    expect(shell.commands().filter((c) => c === 'mcp_list')).toHaveLength(1)
    expect(byTestId('mcp-message').textContent).toBe(message)
    expect((await toasts()).at(-1)).toEqual(['error', message])
  })

  it('hides the write button when no server is enabled', async () => {
    installFakeShell({ mcp_list: ok({ ...LIST, enabled: [] }) })
    await mountDialog('../../src/components/mcp/McpDialog.vue')
    expect(document.querySelectorAll('[data-testid="mcp-disabled"]')).toHaveLength(1)
    expect(document.querySelector('.mcp-apply')).toBeNull()
    expect(document.body.textContent).not.toContain('把已保存的密值写入')
  })
})
