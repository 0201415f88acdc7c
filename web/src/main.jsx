import React from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { startBackdrop } from './backdrop.js';
import { ToastProvider } from './toast.jsx';
import AdminConsole from './AdminConsole.jsx';

startBackdrop();

createRoot(document.getElementById('root')).render(
  <React.StrictMode>
    <ToastProvider>
      <AdminConsole />
    </ToastProvider>
  </React.StrictMode>,
);
