import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems, inEveryLook } from './support/accessibility.mjs'
import { plugin, scenario } from './support/fakeShell.mjs'
import { dialogOnTop, openPage, servePageForJourneys, screenshot, settled, toastShown } from './support/page.mjs'

const CONFIG = {
  proxy_base_url: '',
  plugin_directory: '/home/user/.zyq/profiles/web',
  auto_check_updates: true,
  backup_before_update: true,
  install_registry: '',
  server_host: '',
  server_port: 22,
  server_user: '',
  server_key: '',
  server_remote_dir: '',
  server_zyq_dir: '',
  server_update_cmd: '',
}

const CATALOG = [
  { name: 'zyq-plugin-notes', category: 'docs', stars: 1200, downloads: 34000, desc_zh: '笔记插件', desc_en: 'Notes', npm: 'zyq-plugin-notes', url: 'https://github.test/notes' },
  { name: '@acme/zyq-git', category: 'git', stars: 80, downloads: 900, desc_en: 'Git helpers', npm: '@acme/zyq-git' },
  { name: 'monorepo-tool', category: 'tools', npm: 'acme/monorepo#packages/tool' },
]

const LABELS = {
  zh: { settings: '设置', mcp: 'MCP 服务管理', repair: '修复中心', server: 'ZYQ Web 服务', save: '保存', install: '安装' },
  en: { settings: 'Settings', mcp: 'MCP servers', repair: 'Repair center', server: 'ZYQ Web server', save: 'Save', install: 'Install' },
}

const served = servePageForJourneys()

const dialog = (page) => page.getByRole('dialog')
// Toasts lie over whatever is beneath them; checks of the page wait until they went.
const toastsGone = (page) => page.waitForFunction(() => document.querySelectorAll('.w-toast').length === 0)

async function headerTool(page, name) {
  await page.locator('[data-testid="header-tools"]').getByRole('button', { name, exact: true }).click()
  await dialog(page).waitFor()
  await settled(page)
}

describe('tool journeys', () => {
  it('installs a catalog plugin into a chosen profile with progress', async () => {
    const shell = scenario({
      get_config: { value: CONFIG },
      list_catalog_plugins: { value: CATALOG },
      list_install_targets: { value: ['/home/user/.zyq/profiles/web', '/home/user/.zyq/profiles/desktop'] },
      install_plugin: {
        value: '已安装 zyq-plugin-notes 到 /home/user/.zyq/profiles/desktop',
        answerWhen: '__installSeen',
        events: [
          ['install_progress', { message: '准备安装 zyq-plugin-notes ...', npm_name: 'zyq-plugin-notes', phase: 'starting' }, 100],
          ['install_progress', { message: '正在执行 npm install（官方源），可能需要 1-3 分钟...', npm_name: 'zyq-plugin-notes', phase: 'installing' }, 300],
        ],
      },
      scan_plugins: { value: [plugin('zyq-plugin-notes')] },
    })
    // The look is the default one (Chinese, dark); a stored look would come back on every reload.
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.getByTestId('tab-market').click()
      const card = page.getByTestId('market-card').filter({ hasText: 'zyq-plugin-notes' })
      await card.waitFor()
      // A sub-folder reference of a repository is no npm package.
      await page.getByTestId('market-card').filter({ hasText: 'monorepo-tool' }).getByRole('button', { name: '安装' }).click()
      await toastShown(page, 'warn', 'acme/monorepo#packages/tool')

      await card.getByRole('button', { name: '安装' }).click()
      await dialog(page).getByText('/home/user/.zyq/profiles/desktop').click()
      await settled(page)
      await toastsGone(page)
      assert.deepEqual(await accessibilityProblems(page), [])
      await dialog(page).getByRole('button', { name: '安装' }).click()
      await page.getByTestId('install-progress').getByText('正在执行 npm install（官方源），可能需要 1-3 分钟...').waitFor()
      await screenshot(page, 'market-install-progress')
      await page.evaluate(() => {
        window.__installSeen = true
      })
      await toastShown(page, 'success', '「zyq-plugin-notes」已安装到 /home/user/.zyq/profiles/desktop，列表已刷新')
      await dialog(page).waitFor({ state: 'detached' })
      await card.getByText('已安装').waitFor()
      const sent = await page.evaluate(() => window.__calls.filter((c) => ['install_plugin', 'scan_plugins'].includes(c.cmd)))
      assert.deepEqual(sent, [
        { cmd: 'install_plugin', args: { npmName: 'zyq-plugin-notes', targetDir: '/home/user/.zyq/profiles/desktop' } },
        { cmd: 'scan_plugins', args: { directory: '/home/user/.zyq/profiles/desktop' } },
      ])

      await inEveryLook(page, async ({ locale, look }) => {
        await page.getByTestId('tab-market').click()
        const notes = page.getByTestId('market-card').filter({ hasText: 'zyq-plugin-notes' })
        await notes.waitFor()
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
        assert.deepEqual(await accessibilityProblems(page), [], look)
        await notes.getByRole('button', { name: LABELS[locale].install }).click()
        await dialog(page).waitFor()
        await settled(page)
        assert.deepEqual(await accessibilityProblems(page), [], `install dialog, ${look}`)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('lets the install dialog close while npm waits, tells a failure by a toast and keeps it in the dialog until closed', async () => {
    const report = 'npm error code ECONNREFUSED\nnpm error errno ECONNREFUSED\nnpm error FetchError: request to http://127.0.0.1:9/zyq-plugin-notes failed'
    const shell = scenario({
      get_config: { value: CONFIG },
      list_catalog_plugins: { value: CATALOG },
      list_install_targets: { value: ['/home/user/.zyq/profiles/web'] },
      install_plugin: { error: `其他错误: npm install 失败: ${report}`, answerWhen: '__failNow' },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell, theme: 'light' })
    try {
      await page.getByTestId('tab-market').click()
      const card = page.getByTestId('market-card').filter({ hasText: 'zyq-plugin-notes' })
      await card.getByRole('button', { name: '安装' }).click()
      await dialog(page).getByTestId('install-package').getByText('zyq-plugin-notes').waitFor()
      await dialog(page).getByRole('button', { name: '安装' }).click()
      await dialog(page).getByTestId('install-running').waitFor()
      // npm does not answer: the dialog still closes.
      await dialog(page).getByRole('button', { name: '关闭' }).click()
      await dialog(page).waitFor({ state: 'detached' })

      await page.reload()
      await page.getByTestId('tab-market').click()
      await card.getByRole('button', { name: '安装' }).click()
      await dialog(page).getByRole('button', { name: '安装' }).click()
      await dialog(page).getByTestId('install-running').waitFor()
      await page.evaluate(() => {
        window.__failNow = true
      })
      const failure = dialog(page).getByTestId('install-failure')
      await failure.getByText('其他错误: npm install 失败', { exact: true }).waitFor()
      assert.equal(await failure.locator('details').getAttribute('open'), null)
      await toastShown(page, 'error', `其他错误: npm install 失败: ${report}`)
      await settled(page)
      await screenshot(page, 'market-install-failed')
      assert.deepEqual(await accessibilityProblems(page), [])
      await failure.getByText('npm 输出详情').click()
      await failure.getByText('npm error FetchError: request to http://127.0.0.1:9/zyq-plugin-notes failed').waitFor()
      // Still there a while later; gone once the dialog closes.
      await page.waitForTimeout(3500)
      await failure.waitFor()
      await dialog(page).getByRole('button', { name: '取消' }).click()
      await dialog(page).waitFor({ state: 'detached' })
      await card.getByRole('button', { name: '安装' }).click()
      await dialog(page).getByTestId('install-package').waitFor()
      assert.equal(await dialog(page).getByTestId('install-failure').count(), 0)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('keeps the settings open when the save is refused, then saves', async () => {
    const shell = scenario({
      get_config: { value: CONFIG },
      pick_directory: { value: '/mnt/readonly/profile' },
      update_config: { sequence: [{ error: 'IO错误: Permission denied (os error 13)' }, { value: null }] },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.evaluate(() => {
        localStorage.setItem('zyq-updater-locale', 'en')
        localStorage.setItem('zyq-updater-theme', 'light')
      })
      await page.reload()
      await page.getByTestId('empty').waitFor()
      await headerTool(page, 'Settings')
      await dialog(page).getByRole('button', { name: 'Browse' }).click()
      await page.waitForFunction(() => document.querySelector('#settings-plugin-dir').value === '/mnt/readonly/profile')
      await dialog(page).getByRole('button', { name: 'Save', exact: true }).click()
      await toastShown(page, 'error', 'IO错误: Permission denied (os error 13)')
      await settled(page)
      await screenshot(page, 'settings-save-refused')
      assert.equal(await page.locator('#settings-plugin-dir').inputValue(), '/mnt/readonly/profile')

      await dialog(page).getByRole('button', { name: 'Save', exact: true }).click()
      await toastShown(page, 'success', 'Configuration saved')
      await dialog(page).waitFor({ state: 'detached' })
      const saves = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'update_config').map((c) => c.args.newConfig))
      assert.equal(saves.length, 2)
      assert.deepEqual(saves[1], { ...CONFIG, plugin_directory: '/mnt/readonly/profile' })

      // Tall enough that no dialog scrolls: the checker leaves text it cannot see whole undecided.
      await page.setViewportSize({ width: 1280, height: 2400 })
      await inEveryLook(page, async ({ locale, look }) => {
        await page.getByTestId('empty').waitFor()
        for (const tool of ['settings', 'repair', 'server']) {
          await headerTool(page, LABELS[locale][tool])
          // The server panel's buttons rise in a moment after it opens.
          if (tool === 'server') await page.waitForTimeout(400)
          await settled(page)
          assert.deepEqual(await accessibilityProblems(page), [], `${tool}, ${look}`)
          await page.keyboard.press('Escape')
          await dialog(page).waitFor({ state: 'detached' })
        }
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('gives the custom registry the dialog\'s width and takes only one address with a host', async () => {
    const shell = scenario({ get_config: { value: { ...CONFIG, install_registry: 'https://http://127.0.0.1:4873' } }, update_config: { value: null } })
    // Tall enough that the dialog does not scroll: the checker leaves text it cannot see whole undecided.
    const { page, problems, close } = await openPage(served.browser, served.url, { shell, theme: 'light', viewport: { width: 1280, height: 2400 } })
    try {
      await page.getByTestId('empty').waitFor()
      await headerTool(page, LABELS.zh.settings)
      const field = dialog(page).getByRole('textbox', { name: '自定义源…' })
      const [fieldWidth, groupWidth] = await field.evaluate((el) => [el.getBoundingClientRect().width, el.closest('fieldset').clientWidth])
      assert.ok(fieldWidth >= groupWidth - 32, `the field is ${fieldWidth} px wide in a group of ${groupWidth} px`)
      await dialog(page).getByRole('button', { name: '保存', exact: true }).click()
      await dialog(page).getByText('自定义安装源须是一个带主机名的地址，如 https://registry.example.com/').waitFor()
      await field.fill('http://127.0.0.1:4873/')
      await field.blur()
      await dialog(page).getByText('自定义安装源须是一个带主机名的地址').waitFor({ state: 'detached' })
      await settled(page)
      assert.deepEqual(await accessibilityProblems(page), [])
      await dialog(page).getByRole('button', { name: '保存', exact: true }).click()
      await dialog(page).waitFor({ state: 'detached' })
      const saves = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'update_config').map((c) => c.args.newConfig.install_registry))
      assert.deepEqual(saves, ['http://127.0.0.1:4873/'])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('opens the snapshot dialog above the settings and shows every toast above any dialog', async () => {
    const shell = scenario({
      get_config: { value: CONFIG },
      update_config: { value: null },
      server_status: { value: { running: false, port_open: false, port: 3081, pid: null, url: '', auth_url: '', message: '未运行' } },
      server_start: { error: '其他错误: 端口 3081 被占用' },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.getByTestId('empty').waitFor()
      await headerTool(page, LABELS.zh.settings)
      await dialog(page).getByRole('button', { name: '快照与离线包' }).click()
      await dialogOnTop(page, '快照与离线打包')
      await page.getByRole('dialog', { name: '快照与离线打包' }).getByRole('button', { name: '关闭' }).click()
      await page.getByRole('dialog', { name: '快照与离线打包' }).waitFor({ state: 'detached' })

      // The deep link "offline" while the settings are open.
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === '__listen' && c.args.event === 'deep-link-action'))
      await page.evaluate(() => window.__zyqEmit('deep-link-action', JSON.stringify('offline')))
      await dialogOnTop(page, '快照与离线打包')
      await page.keyboard.press('Escape')
      await dialog(page).first().waitFor({ state: 'detached' })

      await headerTool(page, LABELS.zh.settings)
      await dialog(page).getByRole('button', { name: '测试连接' }).click()
      await toastShown(page, 'error', 'Command test_server_connection not found')

      await page.keyboard.press('Escape')
      await dialog(page).waitFor({ state: 'detached' })
      await headerTool(page, LABELS.zh.server)
      await dialog(page).getByRole('button', { name: '启动', exact: true }).click()
      await toastShown(page, 'error', '其他错误: 端口 3081 被占用')
      // A dialog opened later lies above, whatever the order of the page's dialogs.
      await page.evaluate(() => window.__zyqEmit('deep-link-action', JSON.stringify('offline')))
      await dialogOnTop(page, '快照与离线打包')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('lists, probes and switches MCP servers from the header', async () => {
    const list = {
      enabled: [
        { serverId: 'everything', name: 'Everything', transport: 'streamable-http', command: null, args: null, url: 'http://127.0.0.1:3001/mcp', envKeys: [{ key: 'API_TOKEN', hasSecret: true }] },
      ],
      disabled: [{ serverId: 'files', name: 'Files', transport: 'stdio', command: 'npx', args: ['-y', 'files'], url: null, envKeys: [] }],
      configExists: true,
    }
    const shell = scenario({
      mcp_list: { value: list },
      mcp_probe: { value: { ok: true, detail: 'initialize 200', latencyMs: 18 } },
      mcp_toggle: { value: true },
      mcp_apply_config: { value: 1 },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.getByTestId('empty').waitFor()
      await headerTool(page, 'MCP 服务管理')
      await dialog(page).getByTestId('mcp-server').waitFor()
      await dialog(page).getByRole('button', { name: '探活' }).click()
      await dialog(page).getByTestId('mcp-probe').getByText('✓ initialize 200 · 18ms').waitFor()
      await dialog(page).getByRole('button', { name: '写入配置' }).click()
      await dialog(page).getByTestId('mcp-message').getByText('已写入 1 个环境变量到 zyq-mcp.json').waitFor()
      await dialog(page).getByTestId('mcp-disabled').getByRole('button', { name: '启用' }).click()
      await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'mcp_list').length === 2)
      const toggles = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'mcp_toggle').map((c) => c.args))
      assert.deepEqual(toggles, [{ serverId: 'files', enable: true }])
      await screenshot(page, 'mcp-dialog')

      await inEveryLook(page, async ({ locale, look }) => {
        await page.getByTestId('empty').waitFor()
        await headerTool(page, LABELS[locale].mcp)
        await dialog(page).getByTestId('mcp-server').waitFor()
        assert.deepEqual(await accessibilityProblems(page), [], look)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('tells a refused MCP switch by an error toast with the text of the dialog\'s footer', async () => {
    // More servers than the dialog shows at once: its footer lies below the visible part.
    const server = (id) => ({ serverId: id, name: id, transport: 'stdio', command: 'npx', args: ['-y', id], url: null, envKeys: [{ key: 'TOKEN', hasSecret: false }] })
    const list = { enabled: ['a', 'b', 'c', 'd', 'e', 'f'].map(server), disabled: [{ ...server('off'), envKeys: [] }], configExists: true }
    const refusals = { false: 'IO错误: Operation not permitted', true: 'IO错误: Read-only file system' }
    const shell = scenario({
      mcp_list: { value: list },
      mcp_toggle: { sequence: [{ error: refusals.false }, { error: refusals.true }] },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell, viewport: { width: 1280, height: 700 } })
    try {
      await page.getByTestId('empty').waitFor()
      await headerTool(page, LABELS.zh.mcp)
      const switches = [
        [dialog(page).getByTestId('mcp-server').first().getByRole('button', { name: '禁用' }), refusals.false],
        [dialog(page).getByTestId('mcp-disabled').getByRole('button', { name: '启用' }), refusals.true],
      ]
      for (const [button, refusal] of switches) {
        await button.click()
        await toastShown(page, 'error', refusal)
        await dialog(page).getByTestId('mcp-message').getByText(refusal, { exact: true }).waitFor()
      }
      const toggles = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'mcp_toggle').map((c) => c.args))
      assert.deepEqual(toggles, [
        { serverId: 'a', enable: false },
        { serverId: 'off', enable: true },
      ])
      // The list stays as it was: no reload after a refusal.
      assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'mcp_list').length), 1)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('polls the server each second after a start, then sends nothing more while the panel stays open', async () => {
    const status = { running: true, port_open: false, port: 3081, pid: 42, process_name: 'node', url: 'http://127.0.0.1:3081', auth_url: '', message: '启动中' }
    const shell = scenario({ server_status: { value: status }, server_start: { value: '' } })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      const statusCalls = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'server_status').length)
      await page.getByTestId('empty').waitFor()
      await headerTool(page, LABELS.zh.server)
      const before = await statusCalls()
      await dialog(page).getByRole('button', { name: '启动', exact: true }).click()
      await toastShown(page, 'success', '服务器已启动')
      // The refresh after the start and ten rounds, one a second.
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'server_status').length >= n, before + 11, { timeout: 20000 })
      await page.waitForTimeout(6500)
      assert.equal(await statusCalls(), before + 11)
      assert.equal(await dialog(page).getByTestId('server-status').count(), 1)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
