import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems, inEveryLook } from './support/accessibility.mjs'
import { scenario } from './support/fakeShell.mjs'
import { openPage, screenshot, servePageForJourneys } from './support/page.mjs'

const CHECK = { available: true, current_version: '1.14.1', latest_version: '1.15.0' }
const TEMP_PATH = '/run/user/1000/zyq-update-Xa81/zyq-plugin-updater'
const DOWNLOADED = { ...CHECK, download_percent: 100, download_phase: 'done', download_message: '下载完成，请安装', is_downloaded: true, temp_path: TEMP_PATH }

const served = servePageForJourneys()

const float = (page) => page.getByTestId('auto-update-float')
// The card enters with a short animation; checks of its colours wait for it.
const floatSettled = (page) =>
  page.waitForFunction(() => {
    const card = document.querySelector('[data-testid="auto-update-float"]')
    return card && getComputedStyle(card).opacity === '1' && getComputedStyle(card).transform === 'none'
  })
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__zyqEmit(n, JSON.stringify(p)), [name, payload])

describe('automatic-update journey', () => {
  it('shows the background update, its download and installs the downloaded release', async () => {
    const shell = scenario({ launch_auto_update: { value: null } }, { auto_update_check: [CHECK] })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await float(page).getByText('发现新版本').waitFor()
      assert.equal(await float(page).getByTestId('auto-update-latest').textContent(), 'v1.15.0')
      await float(page).getByRole('button', { name: '稍后提醒' }).waitFor()

      await emit(page, 'auto_update_progress', { percent: 35, phase: 'download', message: '正在下载 1.15.0 (35%)' })
      const bar = float(page).getByRole('progressbar', { name: '下载进度' })
      await float(page).getByText('正在下载 1.15.0 (35%)').waitFor()
      assert.equal(await bar.getAttribute('aria-valuenow'), '35')
      await page.waitForFunction(() => {
        const fill = document.querySelector('.auto-update-float__bar')
        return Math.abs(fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width - 0.35) < 0.01
      })
      await floatSettled(page)
      await screenshot(page, 'auto-update-progress')
      assert.deepEqual(await accessibilityProblems(page), [])

      await emit(page, 'auto_update_done', { temp_path: TEMP_PATH })
      await float(page).getByText('下载完成，准备安装').waitFor()
      await float(page).getByRole('button', { name: '立即安装' }).click()
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'launch_auto_update'))
      const sent = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'launch_auto_update'))
      assert.deepEqual(sent, [{ cmd: 'launch_auto_update', args: { tempPath: TEMP_PATH } }])

      await float(page).getByRole('button', { name: '关闭' }).click()
      await float(page).waitFor({ state: 'detached' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('passes the accessibility checks in every language and theme, downloading and ready', async () => {
    const shell = scenario({ get_auto_update_state: { value: DOWNLOADED } })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await inEveryLook(page, async ({ look }) => {
        await float(page).getByRole('button', { name: '立即安装' }).waitFor()
        await page.getByTestId('empty').waitFor()
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
        await floatSettled(page)
        assert.deepEqual(await accessibilityProblems(page), [], `ready, ${look}`)
        await emit(page, 'auto_update_progress', { percent: 70, phase: 'download' })
        await float(page).getByText('正在下载...').waitFor()
        assert.deepEqual(await accessibilityProblems(page), [], `downloading, ${look}`)
        await screenshot(page, `auto-update-${look.replace(', ', '-')}`)
        // A newer release found again: the card offers only the small reminder button.
        await emit(page, 'auto_update_check', { available: true, current_version: '1.14.1', latest_version: '1.16.0' })
        await float(page).getByRole('button', { name: '稍后提醒' }).waitFor()
        assert.deepEqual(await accessibilityProblems(page), [], `found, ${look}`)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
