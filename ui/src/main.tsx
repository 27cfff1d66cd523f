import { isDesktopHost, setToolbarExpanded } from '../lib/hostCommands';
import './index.css';

// The window opens as a toolbar and the page starts expanded: ask for the console's size
// first, before the interface's code is loaded (the shell repeats the call with the
// toolbar's measured height once it is drawn). The page's first frame is then drawn at the
// console's size, rather than once for the toolbar and again for the console.
if (isDesktopHost()) setToolbarExpanded(true).catch(() => {});
void import('./startInterface');
