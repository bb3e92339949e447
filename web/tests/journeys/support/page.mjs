import { after, before } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { setTimeout as sleep } from 'node:timers/promises'
import { launchBrowser } from './browser.mjs'
import { fakeShellScript } from './fakeShell.mjs'
import { startStaticServer } from './staticServer.mjs'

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

// Waits until the page is at rest: dialog cards, toasts and the server panel's
// buttons have come fully in (the motion library sets their opacity) and no
// finite CSS transition or animation is still running, such as a button
// fading from its disabled look once the settings have loaded. A check of
// colours taken mid-fade reads a colour the user never sees at rest.
export function settled(page) {
  return page.waitForFunction(
    () =>
      [...document.querySelectorAll('.w-dialog__card, .w-toast, .server-buttons > *')].every(
        (el) => getComputedStyle(el).opacity === '1',
      ) &&
      document
        .getAnimations()
        .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: false })
}

// Where a toast of `kind` holding `text` (any text when none is given) lies:
// absent, still coming in, or judged by what is on top at its centre (an
// empty cover when it is the toast itself). Toasts let the pointer through,
// so the hit test lets them take it for that moment.
function lookAtToast({ kind, text, judgeNow }) {
  const flat = (value) => value.replace(/\s+/g, ' ').trim()
  const toast = [...document.querySelectorAll(`.w-toast--${kind}`)].find((el) => text === undefined || flat(el.textContent).includes(flat(text)))
  if (!toast) return { present: false }
  if (getComputedStyle(toast).opacity !== '1' && !judgeNow) return { present: true }
  const box = toast.getBoundingClientRect()
  const lifted = [toast, toast.parentElement].filter(Boolean).map((node) => [node, node.style.pointerEvents])
  for (const [node] of lifted) node.style.pointerEvents = 'auto'
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
  for (const [node, value] of lifted) node.style.pointerEvents = value
  if (toast.contains(hit)) return { present: true, cover: '' }
  return { present: true, cover: hit ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}` : 'nothing' }
}

// Waits for a toast of `kind` holding `text` and asserts that the user sees
// it: once it has come in, it must be what lies on top at its centre. A toast
// in the document but under a dialog or its mask counts as not shown. The
// test asks the page every 20 ms, each look a plain synchronous call, so
// neither a page whose timers and frames the browser holds back nor a toast
// that leaves early can stall it; a toast still coming in after a second is
// judged where it stands.
export async function toastShown(page, kind, text) {
  const deadline = Date.now() + 30000
  let firstSeen
  for (;;) {
    const judgeNow = firstSeen !== undefined && Date.now() - firstSeen >= 1000
    const look = await page.evaluate(lookAtToast, { kind, text, judgeNow })
    if (look.cover !== undefined) {
      assert.equal(look.cover, '', `the ${kind} toast "${text ?? ''}" lies under ${look.cover}`)
      return
    }
    if (look.present) firstSeen ??= Date.now()
    if (Date.now() > deadline) assert.fail(`no ${kind} toast "${text ?? ''}" came within 30 s`)
    await sleep(20)
  }
}

// Asserts that the dialog named `name` is what lies on top at its centre.
export async function dialogOnTop(page, name) {
  const card = page.getByRole('dialog', { name, exact: true })
  await card.waitFor()
  await page.waitForFunction(() => [...document.querySelectorAll('.w-dialog__card')].every((el) => getComputedStyle(el).opacity === '1'))
  const cover = await card.evaluate((el) => {
    const box = el.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return el.contains(hit) ? '' : `${hit?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? hit?.className}`
  })
  assert.equal(cover, '', `the dialog "${name}" lies under ${cover}`)
}

// The names of the commands the page sent, in order.
export async function commands(page) {
  return page.evaluate(() => window.__calls.map((c) => (c.cmd === '__listen' ? `listen:${c.args.event}` : c.cmd)))
}

// Whether the first character of an element's text draws in colour in the
// element's own font: a colour emoji does, the empty box that stands in for a
// character no installed font has does not (it is drawn in the ink colour).
export async function firstCharacterDrawsInColour(locator) {
  return locator.evaluate((el) => {
    const character = [...new Intl.Segmenter().segment(el.textContent.trim())][0].segment
    const canvas = document.createElement('canvas')
    canvas.width = 64
    canvas.height = 64
    const context = canvas.getContext('2d', { willReadFrequently: true })
    context.fillStyle = '#000'
    context.font = `48px ${getComputedStyle(el).fontFamily}`
    context.textBaseline = 'top'
    context.fillText(character, 4, 4)
    const pixels = context.getImageData(0, 0, 64, 64).data
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b, a] = pixels.slice(i, i + 4)
      if (a > 200 && Math.max(r, g, b) - Math.min(r, g, b) > 80) return true
    }
    return false
  })
}

// The built page served on a loopback port and a browser, for the journeys of
// one file: call in the file's top level; the getters answer once `before` ran.
export function servePageForJourneys() {
  const state = {}
  before(async () => {
    // The build normally made it already; a bare checkout builds it here.
    if (!existsSync(join(DIST, 'index.html'))) execFileSync('npm', ['run', 'build', '--silent'], { cwd: WEB, stdio: 'inherit' })
    state.server = await startStaticServer(DIST)
    state.chromium = await launchBrowser()
  })
  after(async () => {
    await state.chromium?.close()
    await state.server?.close()
  })
  return {
    get url() {
      return state.server.url
    },
    get browser() {
      return state.chromium.browser
    },
  }
}
