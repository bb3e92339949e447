import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// What the window pays before its first content: every stylesheet the entry
// imports is parsed and matched before anything paints, and every backdrop
// blur is a layer of its own, redrawn in software on these machines.
const web = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const html = readFileSync(join(web, 'index.html'), 'utf8')
const entry = join(web, html.match(/<script type="module" src="\/([^"]+)"/)[1])

function globalStylesheets() {
  const imports = [...readFileSync(entry, 'utf8').matchAll(/^import '([^']+\.css)'/gm)].map((m) => m[1])
  return imports.map((name) => (name.startsWith('.') ? join(dirname(entry), name) : join(web, 'node_modules', name)))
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
    expect(source).toMatch(/afterFirstFrame\(\(\) => import\('\.\/main\.js'\)/)
    expect(source).not.toMatch(/^import .*(vue|main\.js|App\.vue)/m)
  })

  it('blurs what lies behind only on the automatic-update card', () => {
    const blurred = sourceFiles(join(web, 'src'))
      .filter((file) => /backdrop-filter:(?!\s*none)/.test(readFileSync(file, 'utf8')))
      .map((file) => file.slice(web.length + 1))
    expect(blurred).toEqual(['src/components/selfUpdate/AutoUpdateFloat.vue'])
  })
})
