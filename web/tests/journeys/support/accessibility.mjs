import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const WCAG2_A_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']

// Text on a gradient is something the checker cannot measure: it leaves it
// undecided. We hold such text to the same minimum against every colour it
// may lie on: each stop of a gradient beneath it, or, when the gradient lies
// outside its own boxes (a glow behind a translucent card), both black and
// white beneath its translucent backgrounds, which bounds whatever shows.
function gradientShortfalls(targets) {
  const channel = (v) => {
    const c = v / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  }
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
    return (hi + 0.05) / (lo + 0.05)
  }
  const colours = (text) =>
    [...text.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => {
      const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).map(Number)
      return [r, g, b, a]
    })
  const over = (top, [r, g, b]) => [0, 1, 2].map((i) => top[i] * top[3] + [r, g, b][i] * (1 - top[3]))

  function backdrops(el) {
    const layers = []
    let bases = [
      [0, 0, 0],
      [255, 255, 255],
    ]
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node)
      if (style.backgroundImage.includes('gradient')) {
        bases = colours(style.backgroundImage).flatMap((stop) => bases.map((base) => over(stop, base)))
        break
      }
      const [colour] = colours(style.backgroundColor)
      if (colour && colour[3] > 0) layers.push(colour)
      if (colour && colour[3] === 1) break
    }
    return bases.map((base) => layers.reduceRight((below, layer) => over(layer, below), base))
  }

  const shortfalls = []
  for (const { selector, minimum } of targets) {
    const el = document.querySelector(selector)
    if (!el) continue
    const [ink] = colours(getComputedStyle(el).color)
    for (const backdrop of backdrops(el)) {
      const ratio = contrast(ink, backdrop)
      if (ratio < minimum) {
        shortfalls.push(`${selector}: ${ratio.toFixed(2)}:1 on rgb(${backdrop.map(Math.round)}), below ${minimum}:1`)
      }
    }
  }
  return shortfalls
}

// Text the checker leaves undecided on a gradient is also judged as drawn: the text made
// transparent for a moment, the pixels beneath its box are read from a
// screenshot and the ink must reach the minimum against every one of them
// (the faintest 1% aside: anti-aliased edges of neighbours).
async function drawnShortfalls(page, targets) {
  const shortfalls = []
  for (const { selector, minimum } of targets) {
    const handle = await page.$(selector)
    const box = await handle?.boundingBox()
    if (!box || box.width < 1 || box.height < 1) continue
    // Text beneath a modal mask is out of the user's reach: not judged.
    const onTop = await handle.evaluate((el) => {
      const box = el.getBoundingClientRect()
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
      return Boolean(hit) && (el.contains(hit) || hit.contains(el))
    })
    if (!onTop) continue
    const ink = await handle.evaluate((el) => {
      const colour = getComputedStyle(el).color
      el.dataset.inkStyle = el.getAttribute('style') ?? ''
      for (const property of ['color', '-webkit-text-fill-color']) el.style.setProperty(property, 'transparent', 'important')
      el.style.setProperty('text-shadow', 'none', 'important')
      return colour
    })
    let shot
    try {
      shot = await page.screenshot({ clip: box })
    } finally {
      await handle.evaluate((el) => {
        el.setAttribute('style', el.dataset.inkStyle)
        delete el.dataset.inkStyle
      })
    }
    const ratio = await page.evaluate(
      async ({ data, ink }) => {
        const channel = (v) => {
          const c = v / 255
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
        }
        const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
        const image = new Image()
        image.src = `data:image/png;base64,${data}`
        await image.decode()
        const canvas = document.createElement('canvas')
        canvas.width = image.width
        canvas.height = image.height
        const context = canvas.getContext('2d', { willReadFrequently: true })
        context.drawImage(image, 0, 0)
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data
        const [r, g, b, a = 1] = ink.match(/[\d.]+/g).map(Number)
        const ratios = []
        for (let i = 0; i < pixels.length; i += 4) {
          const [pr, pg, pb] = [pixels[i], pixels[i + 1], pixels[i + 2]]
          const text = luminance(r * a + pr * (1 - a), g * a + pg * (1 - a), b * a + pb * (1 - a))
          const [hi, lo] = [text, luminance(pr, pg, pb)].sort((x, y) => y - x)
          ratios.push((hi + 0.05) / (lo + 0.05))
        }
        ratios.sort((x, y) => x - y)
        return ratios[Math.floor(ratios.length * 0.01)]
      },
      { data: shot.toString('base64'), ink },
    )
    if (ratio < minimum) shortfalls.push(`${selector}: ${ratio.toFixed(2)}:1 as drawn, below ${minimum}:1`)
  }
  return shortfalls
}

// Every WCAG 2 level A and AA rule that axe-core checks, over the page as it
// stands, as a list of readable findings (empty when the page passes).
// Colours are judged on the page at rest: an entrance still fading in blends
// its text with what lies beneath. Motion that keeps a lower opacity on
// purpose (a leaving element) is waited for only briefly.
async function motionSettled(page) {
  await page
    .waitForFunction(
      () => [...document.querySelectorAll('[style*="opacity"]')].every((el) => el.style.opacity === '' || el.style.opacity === '1'),
      null,
      { timeout: 5000 },
    )
    .catch(() => {})
}

export async function accessibilityProblems(page) {
  await motionSettled(page)
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE)
  const results = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations', 'incomplete'] }),
    WCAG2_A_AA,
  )
  const problems = []
  for (const rule of results.violations) {
    for (const node of rule.nodes) problems.push(`${rule.id} ${node.target.join(' ')}: ${node.failureSummary}`)
  }
  const onGradient = []
  for (const rule of results.incomplete) {
    for (const node of rule.nodes) {
      const data = node.any.find((check) => check.data)?.data
      if (rule.id === 'color-contrast' && data?.messageKey === 'bgGradient') {
        onGradient.push({ selector: node.target.join(' '), minimum: Number.parseFloat(data.expectedContrastRatio) || 4.5 })
      } else {
        problems.push(`${rule.id} ${node.target.join(' ')} undecided: ${node.any.map((check) => check.message).join('; ')}`)
      }
    }
  }
  problems.push(...(await page.evaluate(gradientShortfalls, onGradient)))
  problems.push(...(await drawnShortfalls(page, onGradient)))
  return problems
}

// Runs `check` once in each stored language and theme, reloading the page in
// between so each look is the one the page starts with.
export async function inEveryLook(page, check) {
  for (const locale of ['zh', 'en']) {
    for (const theme of ['dark', 'light']) {
      await page.evaluate(
        ({ locale, theme }) => {
          localStorage.setItem('zyq-updater-locale', locale)
          localStorage.setItem('zyq-updater-theme', theme)
        },
        { locale, theme },
      )
      await page.reload()
      await check({ locale, theme, look: `${locale}, ${theme}` })
    }
  }
}
