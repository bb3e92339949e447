import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { describe, expect, it } from 'vitest'

// What the window pays before its first content: every stylesheet the page
// imports is linked from the HTML, parsed and matched before anything paints,
// and every backdrop blur is a layer of its own, redrawn in software on these
// machines.
const web = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const html = readFileSync(join(web, 'index.html'), 'utf8')
const entry = join(web, html.match(/<script type="module" src="\/([^"]+)"/)[1])
const page = join(dirname(entry), 'main.js')

function globalStylesheets() {
  const imports = [...readFileSync(page, 'utf8').matchAll(/^import '([^']+\.css)'/gm)].map((m) => m[1])
  return imports.map((name) => (name.startsWith('.') ? join(dirname(page), name) : join(web, 'node_modules', name)))
}

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sourceFiles(join(dir, e.name)) : /\.(css|vue)$/.test(e.name) ? [join(dir, e.name)] : [],
  )
}

describe('start-up cost of the page styles', () => {
  it('keeps the global stylesheets small', () => {
    const files = globalStylesheets()
    expect(files.length).toBeGreaterThan(0)
    const bytes = files.reduce((sum, file) => sum + readFileSync(file).length, 0)
    expect(bytes).toBeLessThan(40 * 1024)
  })

  // The window shows the HTML's own first frame while the page's script
  // loads; the entry imports the page only once that frame is painted.
  it('draws a first frame from the HTML before any of the page is built', () => {
    const app = new DOMParser().parseFromString(html, 'text/html').getElementById('app')
    expect(app.querySelector('svg path')).not.toBeNull()
    const source = readFileSync(entry, 'utf8')
    expect(source).toMatch(/afterFirstFrame\(\(\) => import\(/)
    expect(source).toMatch(/'\.\/main\.js'/)
    expect(source).not.toMatch(/^import .*(vue|main\.js|App\.vue|\.css)/m)
  })

  // A module script costs the first frame the browser's module loading;
  // the built HTML runs one plain script, which imports the page's module
  // (never loaded before) once the frame is painted.
  it('builds the entry as one plain script that loads the page module after the first frame', async () => {
    const out = mkdtempSync(join(tmpdir(), 'zyq-page-build-'))
    try {
      await build({ root: web, mode: 'test', logLevel: 'silent', build: { outDir: out, emptyOutDir: true } })
      // Read as text: a parsed document would try to load the style sheet.
      const built = readFileSync(join(out, 'index.html'), 'utf8')
      const scripts = [...built.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1].trim())
      expect(scripts).toHaveLength(1)
      expect(scripts[0]).toMatch(/^defer src="\/assets\/[^"]+\.js"$/)
      expect(built).not.toMatch(/modulepreload/)
      expect([...built.matchAll(/rel="stylesheet"/g)]).toHaveLength(1)
      const code = readFileSync(join(out, scripts[0].match(/src="([^"]+)"/)[1]), 'utf8')
      expect(code).not.toMatch(/^\s*(import|export)\s/m)
      const [, module] = code.match(/"(\/assets\/[^"]+\.js)"|`(\/assets\/[^`]+\.js)`/).filter(Boolean)
      expect(readFileSync(join(out, module), 'utf8')).toMatch(/createApp|mount/)
      expect(code).toMatch(/requestAnimationFrame/)
    } finally {
      rmSync(out, { recursive: true, force: true })
    }
  }, 60000)

  it('blurs what lies behind only on the automatic-update card', () => {
    const blurred = sourceFiles(join(web, 'src'))
      .filter((file) => /backdrop-filter:(?!\s*none)/.test(readFileSync(file, 'utf8')))
      .map((file) => file.slice(web.length + 1))
    expect(blurred).toEqual(['src/components/selfUpdate/AutoUpdateFloat.vue'])
  })
})
