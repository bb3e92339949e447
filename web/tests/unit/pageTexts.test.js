import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src')
// The texts written as they are in either page language (the automatic-update
// card's, and parts of the program's messages) live in one module.
const FIXED_CHINESE = new Set(['api/fixedTexts.js'])
const CJK = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/

function filesUnder(folder, pattern) {
  return readdirSync(join(SRC, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && pattern.test(entry.name))
    .map((entry) => relative(SRC, join(entry.parentPath, entry.name)))
}

// Chinese written into a component or a command wrapper, outside comments
// and console diagnostics: a text the page owns must come from the tables.
function chineseLiterals(path) {
  const text = readFileSync(join(SRC, path), 'utf8')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/\/\*[\s\S]*?\*\//g, '')
  return text
    .split('\n')
    .map((line, index) => [index + 1, line.replace(/(^|\s)\/\/.*$/, '')])
    .filter(([, line]) => CJK.test(line) && !/console\.\w+\(/.test(line))
    .map(([number, line]) => `${path}:${number}: ${line.trim()}`)
}

describe('page texts', () => {
  it('come from the text tables in the components, the kit and the command wrappers', () => {
    const files = [...filesUnder('components', /\.vue$/), ...filesUnder('kit', /\.vue$/), ...filesUnder('api', /\.js$/)]
    expect(files.length).toBeGreaterThan(30)
    expect(files.filter((path) => !FIXED_CHINESE.has(path)).flatMap(chineseLiterals)).toEqual([])
  })
})
