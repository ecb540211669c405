// Writes OUT: the page's own JSON encoder (desktop/ui/src/model/orderedJson.ts)
// as a plain script that puts it on globalThis.zorvanePageJson, so that the
// round-trip benchmark encodes a call's arguments as the page's bridge does.
// Usage: node page_encoder.mjs <ui dir> <out>
import { createRequire } from 'node:module'
import { readFileSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'

const [ui, out] = process.argv.slice(2).map((p) => resolve(p))
const ts = createRequire(join(ui, 'package.json'))('typescript')
const source = readFileSync(join(ui, 'src/model/orderedJson.ts'), 'utf8')
const { outputText } = ts.transpileModule(source, {
  compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
})
const body = outputText.replace(/^export /gm, '')
writeFileSync(out, `(() => {\n${body}\nglobalThis.zorvanePageJson = { stringifyOrdered, parseOrderedJson };\n})();\n`)
