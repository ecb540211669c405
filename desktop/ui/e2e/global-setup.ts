import { existsSync, mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import type { TestProject } from 'vitest/node'

declare module 'vitest' {
  export interface ProvidedContext {
    appDist: string
    galleryDist: string
    shotsDir: string
  }
}

const uiDir = fileURLToPath(new URL('..', import.meta.url))

// The page is built once for all scenarios. The product build comes from
// the CMake build folder when it gave one; the kit gallery exists only for
// the scenarios and is never part of the product build.
export default async function setup(project: TestProject) {
  const out = process.env.ZORVANE_E2E_OUT ?? join(uiDir, 'e2e/.out')
  mkdirSync(out, { recursive: true })

  const given = process.env.ZORVANE_UI_DIST
  let appDist: string
  if (given && existsSync(join(given, 'index.html'))) {
    appDist = given
  } else {
    appDist = join(out, 'app')
    await build({
      root: uiDir,
      configFile: join(uiDir, 'vite.config.ts'),
      logLevel: 'warn',
      build: { outDir: appDist, emptyOutDir: true },
    })
  }

  const galleryDist = join(out, 'gallery')
  await build({
    root: uiDir,
    configFile: join(uiDir, 'vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir: galleryDist,
      emptyOutDir: true,
      rolldownOptions: { input: join(uiDir, 'e2e/gallery/index.html') },
    },
  })

  const shotsDir = join(out, 'shots')
  rmSync(shotsDir, { recursive: true, force: true })
  mkdirSync(shotsDir, { recursive: true })

  project.provide('appDist', appDist)
  project.provide('galleryDist', galleryDist)
  project.provide('shotsDir', shotsDir)
}
