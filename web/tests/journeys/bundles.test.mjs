import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems, inEveryLook } from './support/accessibility.mjs'
import { scenario } from './support/fakeShell.mjs'
import { openPage, servePageForJourneys, screenshot, settled, toastShown } from './support/page.mjs'

const BUNDLE = {
  id: 'writer-kit',
  name: 'Writer kit',
  description: '写作与笔记 <img src=x>',
  tags: ['docs', 'writing'],
  mode: '',
  minZyqVersion: null,
  maxZyqVersion: null,
  recommendPreset: null,
  version: '1.0.0',
  createTime: null,
  plugins: [
    { pluginRef: 'zyq-notes', required: true },
    { pluginRef: '@acme/zyq-git', required: false },
  ],
  mcpServers: [
    { serverId: 'files', name: 'Files', transport: 'stdio', command: 'npx', args: ['-y', '@acme/files-mcp', '--root', '/home/u/docs'], envKeys: ['FILES_TOKEN'], optional: false, description: 'Local files' },
  ],
  skills: [{ skillId: 'outline', name: 'Outline', source: 'builtin', scope: 'session', optional: false }],
  unsigned: true,
}
const SOLO = { ...BUNDLE, id: 'solo', name: 'Solo', description: '', tags: [], plugins: [{ pluginRef: 'zyq-solo', required: true }], mcpServers: [], skills: [], unsigned: undefined }

const PRECHECK = {
  bundle: BUNDLE,
  targetDir: '/home/user/.zyq/profiles/desktop',
  items: [
    { pluginRef: 'zyq-notes', required: true, installed: true, currentVersion: '1.2.0', action: 'skip', conflicts: [] },
    {
      pluginRef: '@acme/zyq-git',
      required: false,
      installed: true,
      currentVersion: '0.9.0',
      action: 'overwrite',
      conflicts: [{ conflictWith: 'zyq-git-lite', reason: '同名命令 /git', severity: 'warn' }],
    },
  ],
  mcpServers: BUNDLE.mcpServers,
  skills: BUNDLE.skills,
  compatAllCompatible: false,
  hasBlockingConflict: false,
}

const TASK = 'bundle-20260101120000001'
const event = (stage, percent, message, after, extra = {}) => ['bundle_progress', { taskId: TASK, bundleId: 'writer-kit', stage, percent, message, ...extra }, after]

const TEXTS = {
  zh: { list: '组合包 (2)', unsigned: '未签名', alreadyLatest: '已是最新', overwrite: '覆盖', conflict: '冲突', optional: '可选', install: '一键安装' },
  en: { list: 'Bundles (2)', unsigned: 'Unsigned', alreadyLatest: 'Up to date', overwrite: 'Overwrite', conflict: 'Conflict', optional: 'Optional', install: 'Install bundle' },
}

const served = servePageForJourneys()

const toastsGone = (page) => page.waitForFunction(() => document.querySelectorAll('.w-toast').length === 0)

async function openBundles(page, caption) {
  const tab = page.getByTestId('tab-bundles')
  await tab.click()
  const list = page.getByRole('tabpanel').getByTestId('bundle-list')
  await list.getByTestId('bundle-card').first().waitFor()
  assert.equal((await tab.textContent()).trim(), caption)
  assert.equal(await tab.getAttribute('aria-selected'), 'true')
  await settled(page)
  return list
}

describe('bundles journey', () => {
  it('browses, prechecks, follows an install, cancels it, then installs', async () => {
    const shell = scenario({
      // The bundles tab belongs to the plugin table, shown once there is a catalog.
      list_catalog_plugins: { value: [{ name: 'market-a', category: 'tools' }] },
      list_bundles: { value: [BUNDLE, SOLO] },
      preview_bundle: { value: PRECHECK, answerWhen: '__previewSeen' },
      install_bundle: {
        sequence: [
          {
            value: { taskId: TASK, bundleId: 'writer-kit', status: 'cancelled', message: '检测到取消请求；已回滚到安装前状态', plugins: [] },
            // The run stops once the page asked for the cancel.
            answerAfter: 'cancel_bundle_install',
            delay: 200,
            events: [
              event('precheck', 5, '正在预检组合包…', 100),
              // Another install's progress is not this one's.
              event('download', 77, '别的任务', 300, { taskId: 'bundle-other' }),
              event('download', 20, '正在下载/安装 @acme/zyq-git…', 500),
            ],
          },
          {
            value: { taskId: 'bundle-20260101120005002', bundleId: 'writer-kit', status: 'committed', message: '组合包「Writer kit」安装完成（1 个插件）', plugins: [] },
            delay: 500,
            events: [event('precheck', 5, '正在预检组合包…', 100, { taskId: 'bundle-20260101120005002' })],
          },
        ],
      },
      cancel_bundle_install: { value: true },
      scan_plugins: { value: [] },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.getByTestId('plugin-table').waitFor()
      const list = await openBundles(page, TEXTS.zh.list)
      const cards = list.getByTestId('bundle-card')
      assert.deepEqual(await cards.evaluateAll((els) => els.map((el) => el.dataset.bundleId)), ['writer-kit', 'solo'])
      // The maker's text stays text, and the unsigned bundle is marked.
      await cards.first().getByText('写作与笔记 <img src=x>').waitFor()
      assert.equal(await list.locator('img').count(), 0)
      assert.equal(await cards.first().getByTestId('bundle-unsigned').textContent(), '未签名')
      assert.equal(await cards.nth(1).getByTestId('bundle-unsigned').count(), 0)

      await cards.first().getByTestId('bundle-preview').click()
      const detail = page.getByRole('dialog', { name: 'Writer kit' })
      await detail.getByTestId('bundle-previewing').waitFor()
      await page.evaluate(() => {
        window.__previewSeen = true
      })
      await detail.getByTestId('bundle-conflict-warn').waitFor()
      const rows = detail.getByTestId('bundle-plugin-row')
      assert.deepEqual(await rows.evaluateAll((els) => els.map((el) => el.dataset.action)), ['skip', 'overwrite'])
      await rows.nth(1).getByText('冲突').waitFor()
      assert.equal(await rows.nth(1).locator('.tag--danger').getAttribute('title'), 'zyq-git-lite: 同名命令 /git')
      assert.deepEqual(await detail.getByTestId('bundle-mcp-arg').allTextContents(), ['-y', '@acme/files-mcp', '--root', '/home/u/docs'])
      assert.equal(await detail.getByTestId('bundle-mcp-command').textContent(), 'npx')
      await settled(page)
      await screenshot(page, 'bundle-precheck')

      await detail.getByTestId('bundle-install').click()
      const progress = detail.getByTestId('bundle-progress')
      await progress.waitFor()
      await progress.getByText('下载：正在下载/安装 @acme/zyq-git…').waitFor()
      assert.equal(await progress.getAttribute('data-stage'), 'download')
      assert.deepEqual(await accessibilityProblems(page), [])
      await screenshot(page, 'bundle-install-progress')
      await detail.getByTestId('bundle-cancel').click()
      // The toast tells the cancel; the dialog keeps no block of its own.
      await toastShown(page, 'warn', '已取消安装')
      await detail.getByTestId('bundle-install').and(page.locator(':enabled')).waitFor()
      assert.equal(await detail.getByTestId('bundle-result').count(), 0)
      const sent = await page.evaluate(() => window.__calls.filter((c) => c.cmd.includes('bundle')).map((c) => [c.cmd, c.args]))
      assert.deepEqual(sent, [
        ['list_bundles', {}],
        ['preview_bundle', { id: 'writer-kit' }],
        ['install_bundle', { id: 'writer-kit' }],
        ['cancel_bundle_install', { taskId: TASK }],
      ])

      await toastsGone(page)
      await detail.getByTestId('bundle-install').click()
      await toastShown(page, 'success', '组合包「Writer kit」安装完成，列表已刷新')
      await detail.waitFor({ state: 'detached' })
      assert.equal(await list.getByTestId('bundle-result').count(), 0)
      const scans = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'scan_plugins').map((c) => c.args))
      assert.deepEqual(scans, [{ directory: '/home/user/.zyq/profiles/default' }])
      assert.deepEqual(problems, [])

      await page.setViewportSize({ width: 1280, height: 1600 })
      await inEveryLook(page, async ({ locale, theme, look }) => {
        const t = TEXTS[locale]
        await page.getByTestId('plugin-table').waitFor()
        await toastsGone(page)
        const shown = await openBundles(page, t.list)
        assert.equal(await shown.getByTestId('bundle-unsigned').textContent(), t.unsigned)
        assert.deepEqual(await accessibilityProblems(page), [], `list, ${look}`)
        await screenshot(page, `bundle-list-${locale}-${theme}`)
        // The page was reloaded for this look; its precheck need not be held.
        await page.evaluate(() => {
          window.__previewSeen = true
        })
        await shown.getByTestId('bundle-preview').first().click()
        const opened = page.getByRole('dialog', { name: 'Writer kit' })
        await opened.getByTestId('bundle-conflict-warn').waitFor()
        await opened.getByTestId('bundle-plugin-row').nth(1).getByText(t.conflict).waitFor()
        assert.equal(await opened.getByTestId('bundle-install').textContent().then((s) => s.trim()), t.install)
        await settled(page)
        assert.deepEqual(await accessibilityProblems(page), [], `detail, ${look}`)
      })
    } finally {
      await close()
    }
  })
})
