import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { accessibilityProblems } from './support/accessibility.mjs'
import { launchBrowser } from './support/browser.mjs'
import { startStaticServer } from './support/staticServer.mjs'
import { scenario } from './support/fakeShell.mjs'
import { DIST, commands, openPage, screenshot, toastShown } from './support/page.mjs'

const TEXTS = {
  zh: { title: '快照与离线打包', export: '导出', exported: '已导出 2 个插件到 /tmp/zyq-snapshot.json', preview: '预览差异', diff: '快照 3 项 / 当前 2 项：正常 1、缺失 1、版本不同 1' },
  en: { title: 'Snapshots & offline packing', export: 'Export', exported: 'Exported 2 plugins to /tmp/zyq-snapshot.json', preview: 'Preview diff', diff: 'Snapshot 3 / current 2: ok 1, missing 1, version mismatch 1' },
}

let server
let chromium

before(async () => {
  if (!existsSync(join(DIST, 'index.html'))) execFileSync('npm', ['run', 'build', '--silent'], { cwd: join(DIST, '..'), stdio: 'inherit' })
  server = await startStaticServer(DIST)
  chromium = await launchBrowser()
})
after(async () => {
  await chromium?.close()
  await server?.close()
})

describe('snapshot journey', () => {
  for (const locale of ['zh', 'en']) {
    for (const theme of ['dark', 'light']) {
      it(`exports a snapshot and previews it from the header (${locale}, ${theme})`, async () => {
        const entry = (id, version) => ({ id, name: id, version, npmName: id, githubRepo: '' })
        const shell = scenario({
          pick_save_file: { value: '/tmp/zyq-snapshot.json' },
          pick_file: { value: '/tmp/zyq-snapshot.json' },
          snapshot_export: { value: { path: '/tmp/zyq-snapshot.json', count: 2 } },
          snapshot_preview: {
            value: { missing: [entry('zyq-weather', '1.2.0')], versionMismatch: [entry('zyq-notes', '0.9.0')], okCount: 1, currentCount: 2, snapshotCount: 3 },
            answerWhen: '__previewSeen',
          },
        })
        const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale, theme })
        try {
          const t = TEXTS[locale]
          await page.getByTestId('empty').waitFor()
          await page.getByTestId('open-snapshot').click()
          const dialog = page.getByRole('dialog', { name: t.title })
          await dialog.waitFor()

          await dialog.getByRole('button', { name: t.export, exact: true }).click()
          await toastShown(page, 'success', t.exported)

          await dialog.getByRole('button', { name: t.preview }).click()
          await dialog.locator('.w-loading').waitFor()
          await page.evaluate(() => {
            window.__previewSeen = true
          })
          await dialog.getByTestId('snapshot-diff').getByText(t.diff).waitFor()
          assert.equal((await dialog.getByTestId('snapshot-diff').locator('li').allTextContents()).map((s) => s.trim()).join('|'), 'zyq-weather 1.2.0')
          assert.deepEqual(
            (await commands(page)).filter((c) => c.startsWith('pick_') || c.startsWith('snapshot_')),
            ['pick_save_file', 'snapshot_export', 'pick_file', 'snapshot_preview'],
          )
          await screenshot(page, `snapshot-preview-${locale}-${theme}`)
          assert.deepEqual(await accessibilityProblems(page), [])
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })
    }
  }
})
