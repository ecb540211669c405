// Joins class lists; where two classes set the same property the later one
// wins, so a caller's classes override a component's own.

export type ClassValue = string | number | bigint | boolean | null | undefined | ClassValue[] | { [name: string]: unknown }

function collect(value: ClassValue, out: string[]): void {
  if (!value) return
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'bigint') {
    for (const name of String(value).split(/\s+/)) if (name) out.push(name)
  } else if (Array.isArray(value)) {
    for (const v of value) collect(v, out)
  } else if (typeof value === 'object') {
    for (const [name, on] of Object.entries(value)) if (on) collect(name, out)
  }
}

// The property group a utility sets, by its name without variants. The first
// rule that matches decides; a utility no rule knows conflicts with nothing.
// Within a rule a longer name comes before the shorter name it starts with
// (`overflow-x` before `overflow`), or the shorter one would take it.
const SIZES = '(xs|sm|base|lg|[2-9]?xl|\\[\\d[^\\]]*\\]|\\[length:[^\\]]*\\])'
const GROUPS: [RegExp, string][] = [
  [/^(block|inline-block|inline|flex|inline-flex|grid|inline-grid|hidden|contents|table|flow-root)$/, 'display'],
  [/^(static|fixed|absolute|relative|sticky)$/, 'position'],
  [/^(visible|invisible|collapse)$/, 'visibility'],
  [/^(p|px|py|pt|pr|pb|pl|ps|pe|m|mx|my|mt|mr|mb|ml|ms|me)-/, '$1'],
  [/^(space-[xy])-/, '$1'],
  [/^(gap-x|gap-y|gap)-/, '$1'],
  [/^(w|h|size|min-w|min-h|max-w|max-h|basis)-/, '$1'],
  [/^(inset-x|inset-y|inset|top|right|bottom|left|start|end)-/, '$1'],
  [/^(z|order|opacity|cursor|leading|tracking|duration|ease|delay|rotate|scale|translate-x|translate-y|aspect|columns)-/, '$1'],
  [/^(grid-cols|grid-rows|col-span|row-span|auto-cols|auto-rows)-/, '$1'],
  [/^(overflow-x|overflow-y|overflow|overscroll-x|overscroll-y|overscroll)-/, '$1'],
  [/^(place-items|place-content|place-self|justify-items|justify-self|items|justify|self|content)-/, '$1'],
  [/^flex-(row|row-reverse|col|col-reverse)$/, 'flex-direction'],
  [/^flex-(wrap|wrap-reverse|nowrap)$/, 'flex-wrap'],
  [/^flex-/, 'flex'],
  [/^(grow|shrink)(-|$)/, '$1'],
  [new RegExp(`^text-${SIZES}$`), 'font-size'],
  [/^text-(left|center|right|justify|start|end)$/, 'text-align'],
  [/^text-(ellipsis|clip)$/, 'text-overflow'],
  [/^text-/, 'text-color'],
  [/^font-(thin|extralight|light|normal|medium|semibold|bold|extrabold|black|\[\d+\])$/, 'font-weight'],
  [/^font-/, 'font-family'],
  [/^(uppercase|lowercase|capitalize|normal-case)$/, 'text-transform'],
  [/^(underline|overline|line-through|no-underline)$/, 'text-decoration'],
  [/^whitespace-/, 'whitespace'],
  [/^(truncate)$/, 'truncate'],
  [/^bg-(gradient|linear|radial|conic|none)/, 'bg-image'],
  [/^bg-(fixed|local|scroll|clip-.*|origin-.*|repeat.*|no-repeat|cover|contain|auto|center|top|bottom|left|right)$/, 'bg-layout'],
  [/^bg-/, 'bg-color'],
  [/^(from|via|to)-/, 'gradient-$1'],
  [/^border-(solid|dashed|dotted|double|hidden|none)$/, 'border-style'],
  [/^border(-[xytrblse])?(-\d+|-\[\d[^\]]*\])?$/, 'border-width$1'],
  [/^border(-[xytrblse])?-/, 'border-color$1'],
  [/^rounded(-(t|r|b|l|s|e|tl|tr|br|bl|ss|se|es|ee))?(-|$)/, 'rounded$1'],
  [/^shadow(-(2xs|xs|sm|md|lg|xl|2xl|inner|none))?$/, 'shadow'],
  [/^shadow-/, 'shadow-color'],
  [/^ring-offset-(\d+|\[\d[^\]]*\])$/, 'ring-offset-width'],
  [/^ring-offset-/, 'ring-offset-color'],
  [/^ring(-\d+|-\[\d[^\]]*\])?$/, 'ring-width'],
  [/^ring-inset$/, 'ring-inset'],
  [/^ring-/, 'ring-color'],
  [/^outline(-(none|hidden|dashed|dotted|double|solid))?$/, 'outline-style'],
  [/^outline-(\d+|\[\d[^\]]*\])$/, 'outline-width'],
  [/^outline-offset-/, 'outline-offset'],
  [/^outline-/, 'outline-color'],
  [/^(pointer-events|select|resize|touch|fill|stroke|object|transition|animate|will-change|mix-blend|backdrop-blur|blur)(-|$)/, '$1'],
]

// A group that also sets the properties of others: a later `p-2` undoes an
// earlier `px-4`, a later `size-4` an earlier `w-8`.
const COVERS: Record<string, string[]> = {
  p: ['px', 'py', 'pt', 'pr', 'pb', 'pl', 'ps', 'pe'],
  px: ['pr', 'pl', 'ps', 'pe'],
  py: ['pt', 'pb'],
  m: ['mx', 'my', 'mt', 'mr', 'mb', 'ml', 'ms', 'me'],
  mx: ['mr', 'ml', 'ms', 'me'],
  my: ['mt', 'mb'],
  gap: ['gap-x', 'gap-y'],
  size: ['w', 'h'],
  inset: ['inset-x', 'inset-y', 'top', 'right', 'bottom', 'left', 'start', 'end'],
  'inset-x': ['right', 'left', 'start', 'end'],
  'inset-y': ['top', 'bottom'],
  overflow: ['overflow-x', 'overflow-y'],
  overscroll: ['overscroll-x', 'overscroll-y'],
  'border-width': ['border-width-x', 'border-width-y', 'border-width-t', 'border-width-r', 'border-width-b', 'border-width-l', 'border-width-s', 'border-width-e'],
  'border-color': ['border-color-x', 'border-color-y', 'border-color-t', 'border-color-r', 'border-color-b', 'border-color-l', 'border-color-s', 'border-color-e'],
  rounded: ['rounded-t', 'rounded-r', 'rounded-b', 'rounded-l', 'rounded-s', 'rounded-e', 'rounded-tl', 'rounded-tr', 'rounded-br', 'rounded-bl'],
}

/** Variants (sorted, so `hover:focus:` equals `focus:hover:`), importance, and the utility. */
function parts(name: string): { variants: string; utility: string } {
  const pieces: string[] = []
  let depth = 0
  let start = 0
  for (let i = 0; i < name.length; i++) {
    const c = name[i]
    if (c === '[' || c === '(') depth++
    else if (c === ']' || c === ')') depth--
    else if (c === ':' && depth === 0) {
      pieces.push(name.slice(start, i))
      start = i + 1
    }
  }
  let utility = name.slice(start)
  let important = ''
  if (utility.startsWith('!') || utility.endsWith('!')) {
    important = '!'
    utility = utility.replace(/^!|!$/g, '')
  }
  if (utility.startsWith('-')) utility = utility.slice(1)
  return { variants: pieces.sort().join(':') + important, utility }
}

function groupOf(utility: string): string | null {
  if (utility.endsWith('-')) return null
  for (const [rule, group] of GROUPS) {
    const hit = rule.exec(utility)
    if (hit) return group.replace(/\$(\d)/g, (_, n: string) => hit[Number(n)] ?? '')
  }
  return null
}

// A page uses a few hundred names, and its rows join the same lists over and
// over: each name's group and each list's result are worked out once (the
// rules above are many regular expressions, which a first screen of rows
// would otherwise run thousands of times). Both are bounded.
const REMEMBERED = 2000
const groupsOfNames = new Map<string, { variants: string; group: string | null }>()
const joinedLists = new Map<string, string>()

function remember<V>(map: Map<string, V>, key: string, value: V): V {
  if (map.size >= REMEMBERED) map.clear()
  map.set(key, value)
  return value
}

function groupOfName(name: string): { variants: string; group: string | null } {
  const known = groupsOfNames.get(name)
  if (known) return known
  const { variants, utility } = parts(name)
  return remember(groupsOfNames, name, { variants, group: groupOf(utility) })
}

export function cn(...inputs: ClassValue[]): string {
  const names: string[] = []
  collect(inputs, names)
  const list = names.join(' ')
  const known = joinedLists.get(list)
  if (known !== undefined) return known
  const taken = new Set<string>()
  const kept: string[] = []
  // From the last class back: a class whose property a later one set goes.
  for (let i = names.length - 1; i >= 0; i--) {
    const { variants, group } = groupOfName(names[i])
    if (group === null) {
      kept.push(names[i])
      continue
    }
    const key = `${variants}|${group}`
    if (taken.has(key)) continue
    taken.add(key)
    for (const covered of COVERS[group] ?? []) taken.add(`${variants}|${covered}`)
    kept.push(names[i])
  }
  return remember(joinedLists, list, kept.reverse().join(' '))
}
