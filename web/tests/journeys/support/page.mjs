import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fakeShellScript } from './fakeShell.mjs'

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const DIST = join(WEB, 'dist')
export const ARTIFACTS = join(WEB, 'test-artifacts')

export const BREAKPOINTS = {
  phone: { width: 375, height: 760 },
  tablet: { width: 768, height: 900 },
  desktop: { width: 1280, height: 800 },
}

// Opens the built page in a fresh context: stored language and theme, the
// fake shell (none for the preview mode), and a record of every console
// error and policy refusal.
export async function openPage(browser, baseUrl, { shell, locale, theme, viewport = BREAKPOINTS.desktop, reducedMotion = 'no-preference' }) {
  const context = await browser.newContext({ viewport, reducedMotion })
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('console', (message) => {
    const text = message.text()
    if (/Content Security Policy|Refused to/i.test(text)) problems.push(`policy: ${text}`)
  })
  await page.addInitScript(
    ({ locale, theme }) => {
      if (locale) localStorage.setItem('zyq-updater-locale', locale)
      if (theme) localStorage.setItem('zyq-updater-theme', theme)
    },
    { locale, theme },
  )
  if (shell) await page.addInitScript(fakeShellScript, shell)
  await page.goto(baseUrl)
  return { page, problems, close: () => context.close() }
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: false })
}

// The names of the commands the page sent, in order.
export async function commands(page) {
  return page.evaluate(() => window.__calls.map((c) => (c.cmd === '__listen' ? `listen:${c.args.event}` : c.cmd)))
}
