import { earlyTextFace } from './app/earlyTextFace'
import './theme/index.css'
import { boot } from './app/boot'
import { dashboardSlots } from './app/dashboard'

const root = document.getElementById('root')
if (root) void boot(root, undefined, dashboardSlots, earlyTextFace)
