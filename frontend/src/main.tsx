// The page's entry: styles, the program's event handlers, then the App.
import { createRoot } from 'react-dom/client';

import App from './app/App';
import { RootErrorBoundary } from './app/RootErrorBoundary';
import { injectStyles } from './app/injectStyles';
import { startPage } from './app/startup';
import css from './app/styles.css?inline';
import './vpn/platformHandlers';

injectStyles(css);
startPage();

createRoot(document.getElementById('root')!).render(
  <RootErrorBoundary>
    <App />
  </RootErrorBoundary>,
);
